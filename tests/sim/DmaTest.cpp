/*
 * Drives the DMA table through one 0x4000-byte shared memory window and compares the bytes that
 * land in the window, or in simulated physical memory, with the ones the test put there. The
 * fixture connects, fetches both tables, allocates and maps the window and obtains the
 * configuration record, and the read and write steps depend on all of these. Tear-down frees the
 * window and expects none left alive, so a test that allocates another has to free it itself.
 */
#include <cstring>
#include <vector>

#include "tests/sim/SimTestFixture.h"

namespace {

class Dma : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
    dma = Fetch<Service_Dma>(VESK_SERVICE_DMA);
    general = Fetch<Service_General>(VESK_SERVICE_GENERAL);
    ASSERT_EQ(general->AllocateSharedMemory(0x4000, &window), 0u);
    ASSERT_EQ(general->MapSharedMemory(window, &mapped), 0u);
    ASSERT_EQ(dma->GetDefaultConfigurationAccessMethod(VESKSIM_DEFAULT_PORT, &config), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(general->FreeSharedMemory(window), 0u);
    EXPECT_EQ(VeskSim_LiveSharedMemory(), 0u);
    SimTest::TearDown();
  }

  // The count in `moved` can be smaller than `bytes` even when the call succeeds, so a caller that
  // wants the whole range has to go on from the returned count.
  VESK_ERROR ReadStep(uint64_t physical, uint32_t bytes, uint32_t offset, uint32_t* moved) {
    const VESK_Address address{24, 0, 0, physical, VESK_ADDRESS_PHYSICAL, 0};
    return dma->ReadToSharedMemory(VESKSIM_DEFAULT_PORT, &config, &address, bytes, offset, window,
                                   moved);
  }

  const Service_Dma* dma = nullptr;
  const Service_General* general = nullptr;
  VESK_UINT64 window = 0;
  VESK_UINT8* mapped = nullptr;
  VESK_DmaConfigAccessMethod config{};
};

TEST_F(Dma, SharedMemoryWindowIsStable) {
  VESK_UINT8* again = nullptr;
  ASSERT_EQ(general->MapSharedMemory(window, &again), 0u);
  EXPECT_EQ(again, mapped);
  EXPECT_EQ(VeskSim_LiveSharedMemory(), 1u);
  VESK_UINT64 other = 0;
  ASSERT_EQ(general->AllocateSharedMemory(16, &other), 0u);
  EXPECT_NE(other, window);
  EXPECT_EQ(general->FreeSharedMemory(other), 0u);
  EXPECT_EQ(general->FreeSharedMemory(other), VESK_E_INVALID_PARAMETER);
}

TEST_F(Dma, CapabilityPerPortAndItsHook) {
  VeskSim_AddInterfacePort(0x301, VESKSIM_DEFAULT_DOMAIN, "JTAG", 0);
  uint32_t word = 0;
  ASSERT_EQ(dma->GetDmaCapability(VESKSIM_DEFAULT_PORT, &word), 0u);
  EXPECT_NE(word, 0u);
  ASSERT_EQ(dma->GetDmaCapability(0x301, &word), 0u);
  EXPECT_EQ(word, 0u);
  VeskSim_FailOnce(VESK_SERVICE_DMA, 0, VESK_E_NOT_SUPPORTED, nullptr);
  EXPECT_EQ(dma->GetDmaCapability(VESKSIM_DEFAULT_PORT, &word), VESK_E_NOT_SUPPORTED);
}

TEST_F(Dma, StepsAreCappedAndCopyAtTheOffset) {
  std::vector<uint8_t> page(0x2000);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
  VeskSim_WritePhysical(0x500000, page.data(), static_cast<uint32_t>(page.size()));
  uint32_t moved = 0;
  ASSERT_EQ(ReadStep(0x500000, 0x2000, 0, &moved), 0u);
  EXPECT_EQ(moved, 4096u);
  // `moved` is passed by value and by pointer here; the values are taken before the call writes
  // the new count. With 4096 from the first step, this asks for 0x1000 bytes at 0x501000 into
  // window offset 0x1000.
  ASSERT_EQ(ReadStep(0x500000 + moved, 0x2000 - moved, moved, &moved), 0u);
  EXPECT_EQ(moved, 4096u);
  EXPECT_EQ(0, std::memcmp(mapped, page.data(), page.size()));

  VeskSim_SetDmaStepLimit(100);
  ASSERT_EQ(ReadStep(0x500000, 0x2000, 0, &moved), 0u);
  EXPECT_EQ(moved, 100u);
}

TEST_F(Dma, WriteFromSharedMemory) {
  VeskSim_MapPhysical(0x600000, 0x1000);
  std::memset(mapped + 16, 0x5A, 32);
  const VESK_Address address{24, 0, 0, 0x600000, VESK_ADDRESS_PHYSICAL, 0};
  uint32_t moved = 0;
  ASSERT_EQ(
      dma->WriteFromSharedMemory(VESKSIM_DEFAULT_PORT, &config, &address, 32, 16, window, &moved),
      0u);
  EXPECT_EQ(moved, 32u);
  uint8_t back[32];
  ASSERT_EQ(VeskSim_ReadPhysical(0x600000, back, 32), 1u);
  EXPECT_EQ(back[31], 0x5Au);
}

TEST_F(Dma, ChecksAndHooks) {
  // The first read below would end at 0x3F80 + 0x100 = 0x4080, which is 0x80 past the window's
  // 0x4000 bytes.
  uint32_t moved = 0;
  // Beyond the window.
  EXPECT_EQ(ReadStep(0x400000, 0x100, 0x3F80, &moved), VESK_E_INVALID_PARAMETER);
  // The configuration record must be the one the library handed out.
  config.bytes[5] ^= 1;
  EXPECT_EQ(ReadStep(0x400000, 0x100, 0, &moved), VESK_E_INVALID_PARAMETER);
  // The second XOR restores the byte, so the next refusal comes from the address and not from the
  // record.
  config.bytes[5] ^= 1;
  EXPECT_EQ(ReadStep(0x900000, 0x100, 0, &moved), VESK_E_INVALID_ADDRESS);

  VeskSim_Rule report;
  VeskSim_InitRule(&report, VESK_SERVICE_DMA, 5);
  report.action = VESKSIM_ACTION_SET_OUTPUT;
  report.value = 0;
  report.times = 1;
  VeskSim_AddRule(&report);
  ASSERT_EQ(ReadStep(0x400000, 0x100, 0, &moved), 0u);
  EXPECT_EQ(moved, 0u);
  // The first rule applied once and is spent, so the changed struct is added again. The reported
  // count is not bound by the request: 0x10000 comes back for 0x100 bytes asked.
  report.value = 0x10000;
  VeskSim_AddRule(&report);
  ASSERT_EQ(ReadStep(0x400000, 0x100, 0, &moved), 0u);
  EXPECT_EQ(moved, 0x10000u);
  EXPECT_EQ(dma->EndTransfer(VESKSIM_DEFAULT_PORT, &config, 0), 0u);
}

}  // namespace
