/*
 * Checks how DmaService finds DMA ports and how a DmaStream moves data between physical memory and
 * a window of library shared memory. A transfer is a loop of library steps of up to 4096 bytes
 * each, so the tests count the logged calls and compare the bytes that arrived. Simulator rules
 * make a chosen step fail or misreport its count, which shows when the loop stops and what it
 * returns or throws. A rule must be added before the transfer it is meant to disturb.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "sim/VeskSimControl.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/TopologySimFixture.h"
#include "vesk/DmaService.h"
#include "vesk/DmaStream.h"
#include "vesk/LookupVESKError.h"

namespace exdivesk::test {
namespace {

using KOLTVESK::DmaService;
using KOLTVESK::DmaStream;

constexpr std::uint32_t kDmaPort = 0x300;
constexpr std::uint64_t kPhysical = 0x200000;
constexpr std::uint32_t kStep = 4096;

// The i / 4096 term makes neighbouring blocks differ. 4096 * 7 is a multiple of 256, so without it
// each block would hold the same bytes and a step landing in the wrong place would go unseen. With
// seed 3, byte 0 is 3 and byte 4096 is 4. Blocks 256 apart are still equal.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 4096);
  return bytes;
}

// A DMA-capable port, the threads, and one window of library shared memory.
class DmaServiceTest : public TopologySimFixture {
 protected:
  void SetUp() override {
    TopologySimFixture::SetUp();
    BuildTopology({{1}});
    // The port is added before the reload and after BuildTopology, which starts a fresh topology
    // without ports.
    VeskSim_AddInterfacePort(kDmaPort, kTopologyDomain, "PELM-DMA", 1);
    devices->Reload();
    VeskSim_MapPhysical(kPhysical, 4 * 1024 * 1024);
    dma = std::make_shared<DmaService>(veskApi, devices);
    void* table = nullptr;
    ASSERT_EQ(veskApi->GetService(VESK_SERVICE_GENERAL, &table), 0u);
    general = static_cast<Service_General*>(table);
  }
  void TearDown() override {
    // A zero handle means that the test allocated no window. The memory is freed through the
    // library table before the base class tears down.
    if (shared != 0) general->FreeSharedMemory(shared);
    dma.reset();
    TopologySimFixture::TearDown();
  }

  // A window of the size; its bytes through Window().
  void AllocateShared(std::uint32_t size) {
    // Call this once per test: there is one handle, and TearDown frees only the last one stored in
    // it.
    ASSERT_EQ(general->AllocateSharedMemory(size, &shared), 0u);
    ASSERT_EQ(general->MapSharedMemory(shared, &window), 0u);
  }
  std::vector<std::uint8_t> Window(std::size_t size) const {
    return std::vector<std::uint8_t>(window, window + size);
  }
  std::unique_ptr<DmaStream> Stream() {
    std::unique_ptr<DmaStream> stream;
    dma->CreateStream(stream, kDmaPort);
    return stream;
  }

  std::shared_ptr<DmaService> dma;
  Service_General* general = nullptr;
  VESK_UINT64 shared = 0;
  VESK_UINT8* window = nullptr;
};

TEST_F(DmaServiceTest, ATwoMebibyteReadTakesOneStepPer4096Bytes) {
  constexpr std::uint32_t kSize = 2 * 1024 * 1024;
  const auto memory = Pattern(kSize, 3);
  VeskSim_WritePhysical(kPhysical, memory.data(), kSize);
  AllocateShared(kSize);
  auto stream = Stream();
  // Drops the calls made while setting up, so only those of the read are looked at.
  VeskSim_ClearCallLog();

  EXPECT_EQ(stream->Read(shared, kPhysical, kSize), kSize);

  const auto steps = CallsOf(VESK_SERVICE_DMA, 5);
  ASSERT_EQ(steps.size(), kSize / kStep);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_EQ(steps[i].deviceId, kDmaPort);
    // Each step is told all the bytes still left, not its own share of 4096. For 2097152 bytes
    // there are 512 steps; step 1 gets 2093056 bytes left and offset 4096.
    ASSERT_EQ(steps[i].args[2], kSize - i * kStep) << "bytes left at step " << i;
    ASSERT_EQ(steps[i].args[3], i * kStep) << "offset into the shared memory at step " << i;
    ASSERT_EQ(steps[i].args[4], shared);
  }
  // Every step read from its own address into its own place.
  EXPECT_TRUE(Window(kSize) == memory);
  // Entry 9 is the call that ends a transfer after a refused step; a read that completes must not
  // make it.
  EXPECT_TRUE(CallsOf(VESK_SERVICE_DMA, 9).empty());
}

TEST_F(DmaServiceTest, AWriteMovesSharedMemoryToTheTarget) {
  // 12388 bytes make three full steps and a last one of 100 bytes, hence the four calls expected
  // below.
  constexpr std::uint32_t kSize = 3 * kStep + 100;
  AllocateShared(kSize);
  const auto bytes = Pattern(kSize, 9);
  std::memcpy(window, bytes.data(), kSize);
  EXPECT_EQ(Stream()->Write(shared, kPhysical, kSize), kSize);
  std::vector<std::uint8_t> written(kSize);
  ASSERT_EQ(VeskSim_ReadPhysical(kPhysical, written.data(), kSize), 1u);
  EXPECT_TRUE(written == bytes);
  EXPECT_EQ(CallsOf(VESK_SERVICE_DMA, 6).size(), 4u);
}

TEST_F(DmaServiceTest, ARefusedStepEndsTheTransferAndThrows) {
  const auto memory = Pattern(4 * kStep, 5);
  VeskSim_WritePhysical(kPhysical, memory.data(), 4 * kStep);
  AllocateShared(4 * kStep);
  auto stream = Stream();
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_DMA, 5);
  // Steps one and two succeed and move 8192 bytes; the third of the four is refused.
  rule.match = VESKSIM_MATCH_NTH;
  rule.nth = 3;
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = VESK_E_INVALID_ADDRESS;
  std::strcpy(rule.message, "DMA aborted");
  VeskSim_AddRule(&rule);
  VeskSim_ClearCallLog();
  KoltLogCapture log;

  try {
    stream->Read(shared, kPhysical, 4 * kStep);
    FAIL() << "the refused step must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), KOLTVESK::lookupVESKError(VESK_E_INVALID_ADDRESS, "DMA aborted"));
    EXPECT_EQ(failure.Detail(), "DMA aborted");
  }
  EXPECT_EQ(CallsOf(VESK_SERVICE_DMA, 5).size(), 3u) << "no step after the refused one";
  const auto ends = CallsOf(VESK_SERVICE_DMA, 9);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].deviceId, kDmaPort);
  // What the first two steps moved stays moved.
  EXPECT_TRUE(Window(2 * kStep) ==
              std::vector<std::uint8_t>(memory.begin(), memory.begin() + 2 * kStep));
  bool logged = false;
  for (const auto& line : log.Lines()) {
    logged = logged || line.find(
                           "VESK call failed: InnerPtr()->ReadToSharedMemory(m_dmaDeviceId, "
                           "m_configAccessMethod, &address, bytesToRead - bytesRead, "
                           "bytesRead, hSharedMem, &localRead)") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(DmaServiceTest, AStepReportingNothingOrTooMuchEndsTheTransfer) {
  struct Case {
    const char* name;
    std::uint32_t bytes;
    std::uint32_t nth;       // the step whose count the library misreports
    std::uint64_t reported;  // what it reports
    std::uint32_t expected;
  };
  // Worked through: 12288 bytes with 0 reported at step two return the 4096 of step one. For 6000
  // bytes, step two has 1904 left but reports 8192, and the result is capped at 6000. In the last
  // case the huge count is capped at the 1000 asked for. None of these throws, so a caller sees a
  // stalled transfer only by the short count.
  const Case cases[] = {
      {"nothing moved at the second step", 3 * kStep, 2, 0, kStep},
      {"more than was left at the last step", kStep + 1904, 2, 2 * kStep, kStep + 1904},
      {"more than was asked at once", 1000, 1, 0xFFFFFFFFu, 1000},
  };
  AllocateShared(4 * kStep);
  auto stream = Stream();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VeskSim_ClearRules();
    VeskSim_Rule rule;
    VeskSim_InitRule(&rule, VESK_SERVICE_DMA, 5);
    rule.match = VESKSIM_MATCH_NTH;
    rule.nth = c.nth;
    rule.action = VESKSIM_ACTION_SET_OUTPUT;
    rule.value = c.reported;
    VeskSim_AddRule(&rule);
    VeskSim_ClearCallLog();
    EXPECT_EQ(stream->Read(shared, kPhysical, c.bytes), c.expected);
    // The misreported step is also the last one: a zero count is not retried, and an excessive one
    // leaves nothing to move.
    EXPECT_EQ(CallsOf(VESK_SERVICE_DMA, 5).size(), c.nth);
  }
}

TEST_F(DmaServiceTest, OnlyPortsThatSayTheyCanDoDmaAreListed) {
  VeskSim_AddInterfacePort(0x301, kTopologyDomain, "JTAG", 0);
  VeskSim_AddInterfacePort(0x302, kTopologyDomain, "PELM-DMA-2", 1);
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_DMA, 0);
  rule.match = VESKSIM_MATCH_DEVICE;
  rule.deviceId = 0x302;
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = VESK_E_INVALID_DEVICE;
  VeskSim_AddRule(&rule);

  // Unlike the interface port listing, this one adds to what the container already holds. Port
  // 0x301 says it cannot do DMA, and for 0x302 the question itself fails; both are left out and no
  // exception reaches the caller.
  DmaService::DmaDevices found = {{7, "kept"}};
  dma->GetDmaDevices(found);
  EXPECT_EQ(found, (DmaService::DmaDevices{{7, "kept"}, {kDmaPort, "PELM-DMA"}}));
}

TEST_F(DmaServiceTest, AStreamOverADeviceWithoutConfigurationIsRefused) {
  VeskSim_AddInterfacePort(0x301, kTopologyDomain, "JTAG", 0);
  KoltLogCapture log;
  std::unique_ptr<DmaStream> stream;
  // The exception leaves the constructor of the stream, so the caller's pointer stays null.
  EXPECT_THROW(dma->CreateStream(stream, 0x301), KOLTStdException);
  EXPECT_EQ(stream, nullptr);
  bool logged = false;
  for (const auto& line : log.Lines()) {
    // Both texts must be on the same line, which ties the failed call to the constructor.
    logged =
        logged || (line.find("KOLTVESK::DmaStream::DmaStream") != std::string::npos &&
                   line.find("VESK call failed: InnerPtr()->GetDefaultConfigurationAccessMethod("
                             "m_dmaDeviceId, m_configAccessMethod)") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace exdivesk::test
