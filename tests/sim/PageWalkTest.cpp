/*
 * Checks linear-to-physical translation against x86 page tables built by hand. Each case gives the
 * control register values, a builder and a linear address; the parameterised test maps memory for
 * the tables, runs the builder, loads the registers and compares the translated address or the
 * error. The last test leaves the default target's tables in place and goes through them twice,
 * once directly and once by a memory read through the service tables.
 */
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/sim/SimTestFixture.h"

namespace {

void Put32(uint64_t address, uint32_t value) {
  VeskSim_WritePhysical(address, &value, 4);
}
void Put64(uint64_t address, uint64_t value) {
  VeskSim_WritePhysical(address, &value, 8);
}

constexpr uint32_t kThread = 2;
constexpr uint64_t kPg = 0x80000001;  // PG | PE
constexpr uint64_t kPse = 1u << 4;
constexpr uint64_t kPae = 1u << 5;
// Long mode enabled and active, EFER bits 8 and 10. Together with PAE this selects the four-level
// walk.
constexpr uint64_t kLma = 0x500;

struct PagingCase {
  const char* name;
  uint64_t cr0, cr4, efer;
  void (*build)();
  uint64_t linear;
  uint32_t error;
  uint64_t physical;
};

// Tables at 0x10000 and up (below the default ones).
void TwoLevel() {
  // Directory index 2 leads to the table at 0x11000, whose index 1 holds page 0x7000, so
  // 0x00801234 becomes 0x7000 + 0x234 = 0x7234.
  Put32(0x10000 + (0x00801000 >> 22) * 4, 0x11000 | 1);
  Put32(0x11000 + ((0x00801000 >> 12) & 0x3FF) * 4, 0x7000 | 1);
  Put32(0x10000 + (0xC0400000u >> 22) * 4, 0x00C00000 | 0x81);  // 4 MiB page
}
void Pae() {
  Put64(0x10000 + 3 * 8, 0x11000 | 1);  // PDPTE for 0xC0000000..
  // Bits 21 to 29 of 0xC0201000 give index 1, and so do bits 12 to 20. The large page below sits
  // at index 2 of the same directory.
  Put64(0x11000 + ((0xC0201000u >> 21) & 0x1FF) * 8, 0x12000 | 1);
  Put64(0x12000 + ((0xC0201000u >> 12) & 0x1FF) * 8, 0x9000 | 1);
  Put64(0x11000 + ((0xC0400000u >> 21) & 0x1FF) * 8, 0x00600000 | 0x81);  // 2 MiB page
}
void FourLevel() {
  const uint64_t linear = 0xFFFF800000201000ull;
  // The four indexes are 256, 0, 1 and 1, which ends at page 0xA000.
  Put64(0x10000 + ((linear >> 39) & 0x1FF) * 8, 0x11000 | 1);
  Put64(0x11000 + ((linear >> 30) & 0x1FF) * 8, 0x12000 | 1);
  Put64(0x12000 + ((linear >> 21) & 0x1FF) * 8, 0x13000 | 1);
  Put64(0x13000 + ((linear >> 12) & 0x1FF) * 8, 0xA000 | 1);
  Put64(0x11000 + 1 * 8, 0x40000000 | 0x81);  // 1 GiB page at linear 0xFFFF800040000000
  // The entry holds an address but bit 0 is clear, so the walk for 0xFFFF800000400000 has to stop
  // here.
  Put64(0x12000 + 2 * 8, 0x00800000);         // not present
}

const PagingCase kCases[] = {
    {"paging off", 0x11, 0, 0, nullptr, 0x12345678, 0, 0x12345678},
    {"two-level 4 KiB", kPg, 0, 0, TwoLevel, 0x00801234, 0, 0x7234},
    {"two-level 4 MiB", kPg, kPse, 0, TwoLevel, 0xC0412345u, 0, 0x00C12345},
    {"two-level not present", kPg, 0, 0, TwoLevel, 0x00C01000, VESK_E_INVALID_ADDRESS, 0},
    {"PAE 4 KiB", kPg, kPae, 0, Pae, 0xC0201ABCu, 0, 0x9ABC},
    {"PAE 2 MiB", kPg, kPae, 0, Pae, 0xC0412345u, 0, 0x00612345},
    {"PAE PDPTE not present", kPg, kPae, 0, Pae, 0x00001000, VESK_E_INVALID_ADDRESS, 0},
    {"four-level 4 KiB", kPg, kPae, kLma, FourLevel, 0xFFFF800000201FEDull, 0, 0xAFED},
    {"four-level 1 GiB", kPg, kPae, kLma, FourLevel, 0xFFFF800040012345ull, 0, 0x40012345},
    {"four-level not present", kPg, kPae, kLma, FourLevel, 0xFFFF800000400000ull,
     VESK_E_INVALID_ADDRESS, 0},
};

class PageWalk : public SimTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(PageWalk, TranslatesLikeTheProcessor) {
  const PagingCase& c = GetParam();
  // Room for four 4 KiB tables, enough for the deepest walk. It is mapped before the builder
  // writes its entries.
  VeskSim_MapPhysical(0x10000, 0x4000);
  if (c.build) c.build();
  VeskSim_SetRegister(kThread, "cr0", c.cr0);
  VeskSim_SetRegister(kThread, "cr3", 0x10000);
  VeskSim_SetRegister(kThread, "cr4", c.cr4);
  VeskSim_SetMsr(kThread, 0xC0000080, c.efer);
  uint64_t physical = 0;
  EXPECT_EQ(VeskSim_LinearToPhysical(kThread, c.linear, &physical), c.error);
  if (c.error == 0) {
    EXPECT_EQ(physical, c.physical);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PageWalk, ::testing::ValuesIn(kCases), [](const auto& param) {
  std::string name = param.param.name;
  // Test names may hold only letters, digits and underscores, so "two-level 4 KiB" becomes
  // "two_level_4_KiB".
  for (char& ch : name) {
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
});

TEST_F(SimTest, DefaultTargetWalksItsOwnTables) {
  uint64_t physical = 0;
  EXPECT_EQ(VeskSim_LinearToPhysical(1, 0xABCDEF, &physical), 0u);
  // The default tables map this address to itself.
  EXPECT_EQ(physical, 0xABCDEFu);
  // Reads through the library use the same walk: the code at RIP.
  Connect();
  const auto* memory = Fetch<Service_Memory>(VESK_SERVICE_MEMORY);
  const auto* receipts = Fetch<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
  const uint8_t stub[8] = {0xF1, 0xEB, 0x03, 0xDE, 0xAD, 0x42, 0x90, 0x90};
  VeskSim_WritePhysical(VESKSIM_DEFAULT_RIP, stub, 8);
  const VESK_Address rip{24, 0, 0, VESKSIM_DEFAULT_RIP, VESK_ADDRESS_LINEAR, 0};
  VESK_RECEIPT receipt = 0;
  ASSERT_EQ(memory->ReadMemory(1, &rip, 8, &receipt), 0u);
  uint8_t bytes[8] = {};
  uint32_t n = 0;
  EXPECT_EQ(receipts->GetValueAsRawBytes(receipt, bytes, 8, &n), 0u);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(0, memcmp(bytes, stub, 8));
  receipts->Destroy(receipt);
}

}  // namespace
