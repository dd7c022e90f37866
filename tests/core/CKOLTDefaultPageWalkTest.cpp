/*
 * Checks the translation of a linear address to a physical one by walking page tables that a
 * builder lays out in a fake target's memory. A case maps a page, loads the control registers for
 * one paging mode and passes the fake's three readers to the static CalculatePhysAddrFromLinAddr.
 * The fake records its calls, so tests can also count table reads or compare register reads. A
 * failed walk throws a KOLTStdException, an unreadable control register gives KOLT_FAILED, and the
 * last test uses the member function, which turns the exception into the last error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"
#include "tests/core/DefaultObjectExpectations.h"
#include "tests/support/FakeKOLT.h"
#include "tests/support/PageTableBuilder.h"

namespace {

constexpr uint32_t kEfer = 0xC0000080;
constexpr uint64_t kRoot = 0x100000;  // the builder's first table

// The registers that select a paging mode: CR0, CR4, the CS access rights and EFER.
enum class Cpu { NoPaging, Paging32, Pae, SixtyFourBit, Compatibility };

// Without paging no table is read, so the 32-bit layout is only a placeholder there. Compatibility
// mode runs under long mode and therefore needs the same four-level tables as 64-bit code.
PagingMode TablesOf(Cpu cpu) {
  switch (cpu) {
    case Cpu::Paging32:
    case Cpu::NoPaging:
      return PagingMode::Paging32;
    case Cpu::Pae:
      return PagingMode::Pae;
    case Cpu::SixtyFourBit:
    case Cpu::Compatibility:
      break;
  }
  return PagingMode::FourLevel;
}

// CR0 differs only in bit 31 (PG), the paging switch. 0x20 in CR4 is PAE, which long mode requires
// as well, so it is clear just for 32-bit paging and no paging. In the CS access rights bit 13
// marks a 64-bit code segment and bit 14 a 32-bit one, which separates the two long-mode cases.
void SetUpCpu(FakeKOLT& target, Cpu cpu, uint64_t cr3) {
  const bool longMode = cpu == Cpu::SixtyFourBit || cpu == Cpu::Compatibility;
  target.SetRegisters({{KOLT_REG_CR0, cpu == Cpu::NoPaging ? 0x11 : 0x80000011},
                       {KOLT_REG_CR3, cr3},
                       {KOLT_REG_CR4, cpu == Cpu::Paging32 || cpu == Cpu::NoPaging ? 0 : 0x20},
                       {KOLT_REG_CS_AR, cpu == Cpu::SixtyFourBit ? 1u << 13 : 1u << 14}});
  // 0x500 sets bits 8 and 10, long mode enabled and long mode active; with 0 the PAE case stays a
  // 32-bit mode although its CR4 is the same.
  target.SetMsr(kEfer, longMode ? 0x500 : 0);
}

struct WalkCase {
  const char* name;
  Cpu cpu;
  std::function<void(PageTableBuilder&)> map;
  uint64_t linear;
  uint64_t physical;
  // Expected number of ReadMem calls, one for each table level visited: under four levels a 4 KB
  // page takes 4, a 2 MB page 3 and a 1 GB page 2.
  size_t tableReads;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WalkCase; a failure then shows the row's name instead of raw bytes.
void PrintTo(const WalkCase& row, std::ostream* out) {
  *out << row.name;
}

class PageWalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(PageWalkTest, TranslatesThroughTheTablesOfTheMode) {
  const WalkCase& c = GetParam();
  FakeKOLT target;
  PageTableBuilder tables(target.physical, TablesOf(c.cpu), kRoot);
  c.map(tables);
  SetUpCpu(target, c.cpu, tables.Cr3());

  uint64_t physical = 0;
  EXPECT_EQ(CKOLTDefault::CalculatePhysAddrFromLinAddr(c.linear, &physical, target.Reader(),
                                                       target.ExtendedReader(), target.MemReader()),
            KOLT_OK);
  EXPECT_EQ(physical, c.physical);
  EXPECT_EQ(target.CallsOf("ReadMem").size(), c.tableReads);
}

// Address bits that no table index uses are carried over as the page offset. For 0x8049ABCD with 4
// KB pages the directory index is 0x8049ABCD >> 22 = 513, the table index 154 and the offset
// 0xBCD, giving 0x3FEDC000 + 0xBCD. The 4 MB row puts 0x3FE000 into bits 13-21 of the entry, which
// must not reach the result: 0x7FC00000 + 0x112345 = 0x7FD12345.
INSTANTIATE_TEST_SUITE_P(
    Modes, PageWalkTest,
    ::testing::Values(
        WalkCase{"NoPagingIsIdentity", Cpu::NoPaging, [](PageTableBuilder&) {}, 0xC0DE1234,
                 0xC0DE1234, 0},
        WalkCase{"Paging32Page4K", Cpu::Paging32,
                 [](PageTableBuilder& tables) { tables.Map4K(0x8049A000, 0x3FEDC000); }, 0x8049ABCD,
                 0x3FEDCBCD, 2},
        // Bits 22-31 of the entry, then the low 22 bits of the linear address.
        WalkCase{
            "Paging32Page4M", Cpu::Paging32,
            [](PageTableBuilder& tables) { tables.MapLarge(0xC0400000, 0x7FC00000 | 0x3FE000); },
            0xC0512345, 0x7FD12345, 1},
        // Frame bits above bit 35 are dropped.
        WalkCase{"PaePage4KCutTo36Bits", Cpu::Pae,
                 [](PageTableBuilder& tables) { tables.Map4K(0xB7F3A000, 0xF00123456000); },
                 0xB7F3AABC, 0x123456ABC, 3},
        WalkCase{"PaePage2M", Cpu::Pae,
                 [](PageTableBuilder& tables) { tables.MapLarge(0x7FE00000, 0xE00000000); },
                 0x7FE54321, 0xE00054321, 2},
        WalkCase{"FourLevelPage4K", Cpu::SixtyFourBit,
                 [](PageTableBuilder& tables) { tables.Map4K(0x00007FF712345000, 0x1A2B3C000); },
                 0x00007FF712345ABC, 0x1A2B3CABC, 4},
        WalkCase{"FourLevelPage2MReadsNoPageTable", Cpu::SixtyFourBit,
                 [](PageTableBuilder& tables) { tables.MapLarge(0xFFFFF80040000000, 0x80000000); },
                 0xFFFFF80040123456, 0x80123456, 3},
        WalkCase{"FourLevelPage1G", Cpu::SixtyFourBit,
                 [](PageTableBuilder& tables) { tables.Map1G(0x0000008040000000, 0x40000000); },
                 0x0000008052345678, 0x52345678, 2},
        WalkCase{"CompatibilityModeWalksFourLevels", Cpu::Compatibility,
                 [](PageTableBuilder& tables) { tables.Map4K(0x00401000, 0x5000); }, 0x00401234,
                 0x5234, 4}),
    CaseName());

TEST(PageWalkRegistersTest, NoPagingStillReadsTheModeRegisters) {
  FakeKOLT target;
  SetUpCpu(target, Cpu::NoPaging, 0);
  uint64_t physical = 0;
  CKOLTDefault::CalculatePhysAddrFromLinAddr(0x1000, &physical, target.Reader(),
                                             target.ExtendedReader(), target.MemReader());
  // The exact list also shows that neither a table nor the extended register is read. The first
  // three numbers are those that a later test fails one at a time.
  EXPECT_EQ(target.Calls(),
            (std::vector<std::string>{"ReadRegister(57)", "ReadRegister(60)", "ReadRegister(61)",
                                      "ReadRegister(25)", "ReadRegister(57)", "ReadRegister(31)"}));
}

// Bits of CR3 outside the table base (process-context id, the no-flush bit) are masked off.
TEST(PageWalkRegistersTest, Cr3BitsOutsideTheTableBaseAreIgnored) {
  FakeKOLT target;
  PageTableBuilder tables(target.physical, PagingMode::FourLevel, kRoot);
  tables.Map4K(0x7000, 0x9000);
  // 0x123 sits in the low 12 bits and 1ull << 63 at the top. If they were kept, the first entry
  // would be looked up at 0x8000000000100123 instead of 0x100000.
  SetUpCpu(target, Cpu::SixtyFourBit, tables.Cr3() | (1ull << 63) | 0x123);
  uint64_t physical = 0;
  EXPECT_EQ(CKOLTDefault::CalculatePhysAddrFromLinAddr(0x7010, &physical, target.Reader(),
                                                       target.ExtendedReader(), target.MemReader()),
            KOLT_OK);
  EXPECT_EQ(physical, 0x9010u);
}

struct WalkFailureCase {
  const char* name;
  Cpu cpu;
  uint64_t linear;
  // Breaks the walk: overwrites an entry or scripts a failed table read.
  std::function<void(PageTableBuilder&, FakeKOLT&)> breakWalk;
  // Addresses have 8 digits in the 32-bit modes and 16 in long mode, compatibility mode included,
  // even when the linear address would fit in 8.
  std::string detail;
};

void PrintTo(const WalkFailureCase& row, std::ostream* out) {
  *out << row.name;
}

class PageWalkFailureTest : public ::testing::TestWithParam<WalkFailureCase> {};

TEST_P(PageWalkFailureTest, NamesTheTableIndexAndEntry) {
  const WalkFailureCase& c = GetParam();
  FakeKOLT target;
  PageTableBuilder tables(target.physical, TablesOf(c.cpu), kRoot);
  // The address under test is mapped first, so its tables follow the root directly at 0x101000,
  // 0x102000 and so on. The expected texts contain these addresses, and mapping the large page
  // first would shift them in the four-level cases.
  tables.Map4K(c.linear, 0x5000);
  tables.MapLarge(0x40000000, 0x80000000);
  SetUpCpu(target, c.cpu, tables.Cr3());
  // This has to follow the mapping and SetUpCpu, since a case may overwrite an entry that Map4K
  // wrote or the CR4 value that SetUpCpu loaded.
  c.breakWalk(tables, target);

  uint64_t physical = 0xAAAA;
  const auto thrown = ThrownKolt([&] {
    CKOLTDefault::CalculatePhysAddrFromLinAddr(c.linear, &physical, target.Reader(),
                                               target.ExtendedReader(), target.MemReader());
  });
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->first, 63u);
  EXPECT_EQ(thrown->second, c.detail);
  EXPECT_EQ(physical, 0xAAAAu) << "a failed walk leaves the result untouched";
}

// The builder's tables: root 0x100000, then one table per level as the walk meets them.
INSTANTIATE_TEST_SUITE_P(
    Failures, PageWalkFailureTest,
    ::testing::Values(
        WalkFailureCase{"Pml4NotPresent", Cpu::SixtyFourBit, 0x00007FF712345ABC,
                        [](PageTableBuilder& tables, FakeKOLT&) {
                          // Bit 0, the present bit, is clear while the rest is not zero, so the
                          // walk must test that bit rather than the whole value. The index is bits
                          // 39-47 of the address, 255, and 255 * 8 = 0x7F8 is the entry's offset
                          // in the root table.
                          tables.SetEntry(PageLevel::Pml4, 0x00007FF712345ABC, 0x0000000000102002);
                        },
                        "Address calculation failed for 0x00007ff712345abc. Page-map-level-4 "
                        "table entry PML4[255] is not present (entry @ 0x00000000001007f8 = "
                        "0x0000000000102002)."},
        WalkFailureCase{"PdNotPresentCompatibilityUses16Digits", Cpu::Compatibility, 0x00401234,
                        [](PageTableBuilder& tables, FakeKOLT&) {
                          tables.SetEntry(PageLevel::Pd, 0x00401234, 0xABC00000);
                        },
                        "Address calculation failed for 0x0000000000401234. Page-directory "
                        "table entry PD[2] is not present (entry @ 0x0000000000102010 = "
                        "0x00000000abc00000)."},
        WalkFailureCase{
            "PdpCannotBeRead", Cpu::SixtyFourBit, 0x00007FF712345ABC,
            [](PageTableBuilder&, FakeKOLT& target) { target.FailCall("ReadMem(3:0x101ee0,8)"); },
            "Address calculation failed for 0x00007ff712345abc. Can't read "
            "page-directory-pointer table entry PDP[476] at 0x0000000000101ee0."},
        WalkFailureCase{
            "Paging32PageTableCannotBeRead", Cpu::Paging32, 0x8049ABCD,
            [](PageTableBuilder&, FakeKOLT& target) { target.FailCall("ReadMem(3:0x101268,4)"); },
            "Address calculation failed for 0x8049abcd. Can't read page table "
            "entry PT[154] at 0x00101268."},
        WalkFailureCase{"Paging32PtNotPresent", Cpu::Paging32, 0x8049ABCD,
                        [](PageTableBuilder& tables, FakeKOLT&) {
                          // Entries of 32-bit tables are 4 bytes wide: index 154 gives offset 154
                          // * 4 = 0x268 in the table at 0x101000.
                          tables.SetEntry(PageLevel::Pt, 0x8049ABCD, 0xFFFFF000);
                        },
                        "Address calculation failed for 0x8049abcd. Page table entry PT[154] "
                        "is not present (entry @ 0x00101268 = 0xfffff000)."},
        WalkFailureCase{"FiveLevelPagingIsRefused", Cpu::SixtyFourBit, 0x00007FF712345ABC,
                        [](PageTableBuilder&, FakeKOLT& target) {
                          // PAE (0x20) stays set, so bit 12 is the only difference from the
                          // four-level setup.
                          target.SetRegisters({{KOLT_REG_CR4, 0x20 | (1u << 12)}});
                        },
                        "Address calculation failed for 0x00007ff712345abc. 5-level paging "
                        "(CR4.LA57) is not supported."},
        WalkFailureCase{"PaePdpWithPageSize", Cpu::Pae, 0x4049ABCD,
                        [](PageTableBuilder& tables, FakeKOLT&) {
                          // 0x83 includes the present bit and PS (bit 7), so the entry passes the
                          // present check and the walk reaches the rule on PS. Bits 30-31 of the
                          // address select PDP[1].
                          tables.SetEntry(PageLevel::Pdp, 0x4049ABCD, 0x80000083);
                        },
                        "Address calculation failed for 0x4049abcd. Page-directory-pointer "
                        "table entry PDP[1]: PS bit mustbe cleared when PAE mode is switched "
                        "on."}),
    CaseName());

TEST(PageWalkSettingsTest, LongModeWithPaeClearIsInvalid) {
  // The mode decision sees PAE set; the walk's own CR4 read sees it clear.
  FakeKOLT target;
  SetUpCpu(target, Cpu::SixtyFourBit, kRoot);
  int cr4Reads = 0;
  const RegisterReader reader = [&](kolt_e_regid id, kolt_u_regval* value) {
    const kolt_e_ret result = target.ReadRegister(id, value);
    // The walk reads CR4 before the mode decision does, so just the first read is cleared. The &&
    // keeps the counter from moving on reads of other registers.
    if (id == KOLT_REG_CR4 && cr4Reads++ == 0) {
      value->u64 = 0;
    }
    return result;
  };
  uint64_t physical = 0;
  const auto thrown = ThrownKolt([&] {
    CKOLTDefault::CalculatePhysAddrFromLinAddr(0x1234, &physical, reader, target.ExtendedReader(),
                                               target.MemReader());
  });
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(*thrown, std::make_pair(KoltErrorCode{63},
                                    std::string("Address calculation failed for "
                                                "0x0000000000001234. Invalid paging settings.")));
}

TEST(PageWalkSettingsTest, UnreadableControlRegistersAndModeFailures) {
  // These are the walk's own register reads; their failure is reported by the return value,
  // whereas a failure of the mode decision, tested further down, arrives as an exception.
  for (const std::string failing : {"ReadRegister(57)", "ReadRegister(60)", "ReadRegister(61)"}) {
    FakeKOLT target;
    SetUpCpu(target, Cpu::SixtyFourBit, kRoot);
    target.FailCall(failing);
    uint64_t physical = 0xAAAA;
    EXPECT_EQ(CKOLTDefault::CalculatePhysAddrFromLinAddr(
                  0x1000, &physical, target.Reader(), target.ExtendedReader(), target.MemReader()),
              KOLT_FAILED)
        << failing;
    EXPECT_EQ(physical, 0xAAAAu);
  }
  // The mode decision's failure passes through.
  FakeKOLT target;
  SetUpCpu(target, Cpu::SixtyFourBit, kRoot);
  target.FailCall("ReadKUExtendedRegister");
  uint64_t physical = 0;
  const auto thrown = ThrownKolt([&] {
    CKOLTDefault::CalculatePhysAddrFromLinAddr(0x1000, &physical, target.Reader(),
                                               target.ExtendedReader(), target.MemReader());
  });
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->first, 47u);
}

TEST(PageWalkVirtualTest, FailureBecomesTheLastError) {
  FakeKOLT target;
  // Nothing is mapped, so the root table's entry for 0x00400000 reads as zero: index 0x00400000 >>
  // 22 = 1, at 0x100000 + 1 * 4.
  PageTableBuilder tables(target.physical, PagingMode::Paging32, kRoot);
  SetUpCpu(target, Cpu::Paging32, tables.Cr3());
  uint64_t physical = 0;
  EXPECT_EQ(target.CalculatePhysAddrFromLinAddr(0x00400000, &physical), KOLT_FAILED);
  const char* text = nullptr;
  target.GetLastError(&text);
  EXPECT_STREQ(text,
               "Unable to calculate physical address: Address calculation failed for 0x00400000. "
               "Page-directory table entry PD[1] is not present (entry @ 0x00100004 = "
               "0x00000000).");
}

}  // namespace
