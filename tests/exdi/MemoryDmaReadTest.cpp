// One-page physical reads through the DMA read cache, with PELM_DMA_ENABLED set when the server
// connects: the excluded enclave range, runs of asked-for pages, window hits, what a stop or a
// failure leaves; and the variable set only after connection, which turns nothing on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/VeskSimControl.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/MemoryTestSupport.h"
#include "tests/exdi/ServerSimFixture.h"

namespace exdi_test {
namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kBlocksPerChunk = 512;
// Chunk 8 and the two after it hold a pattern.
constexpr uint64_t kRegion = 0x1000000;
constexpr uint32_t kRegionSize = 3 * kBlocksPerChunk * kBlock;
constexpr uint32_t kDmaCapabilitySlot = 0;
constexpr uint32_t kDmaReadSlot = 5;
constexpr uint32_t kAllocateSlot = 2;
constexpr uint32_t kReadWithWidthSlot = 12;
constexpr uint32_t kWriteMemorySlot = 1;

uint64_t BlockAddress(uint32_t block) {
  return kRegion + uint64_t{block} * kBlock;
}

std::string Hex(uint64_t value) {
  std::ostringstream text;
  text << std::hex << value;
  return text.str();
}

class MemoryDmaReadTest : public ServerSimFixture {
 protected:
  void SetUp() override {
    ServerSimFixture::SetUp();
    memory = Pattern(kRegionSize, 0x11);
    VeskSim_WritePhysical(kRegion, memory.data(), kRegionSize);
  }

  void Connect() {
    CreateServerOrFail();
    VeskSim_ClearCallLog();
    ClearLog();
  }

  // Reads one page of the region through the server and checks its bytes.
  void ReadBlock(uint32_t block) {
    SAFEARRAY* out = nullptr;
    ASSERT_EQ(Server()->ReadPhysicalMemoryOrPeriphIO(BlockAddress(block), astPhysicalMemory, kBlock,
                                                     &out),
              S_OK)
        << "block " << block;
    const auto begin = memory.begin() + static_cast<std::ptrdiff_t>(block) * kBlock;
    ASSERT_EQ(TakeBytes(out), std::vector<uint8_t>(begin, begin + kBlock)) << "block " << block;
  }

  HRESULT ReadPage(uint64_t address, std::vector<uint8_t>* bytes = nullptr) {
    SAFEARRAY* out = nullptr;
    const HRESULT result =
        Server()->ReadPhysicalMemoryOrPeriphIO(address, astPhysicalMemory, kBlock, &out);
    const auto taken = TakeBytes(out);
    if (bytes != nullptr) {
      *bytes = taken;
    }
    return result;
  }

  // The bytes the last transfer asked the library for in its first step.
  static uint64_t FirstStepBytes() {
    const auto steps = CallsOf(VESK_SERVICE_DMA, kDmaReadSlot);
    return steps.empty() ? 0 : steps.front().args[2];
  }

  // Present from construction, before the server connects; removed after the test.
  ScopedEnvironmentVariable dmaEnabled{"PELM_DMA_ENABLED", "1"};
  std::vector<uint8_t> memory;
};

TEST_F(MemoryDmaReadTest, PagesReachingIntoTheEnclaveReadAsFFWithoutTargetAccess) {
  // Enclave range registers of the current thread: [0x800000, 0x8FF000) with 39 address bits.
  VeskSim_SetMsr(1, 0x3A, uint64_t{1} << 18);
  VeskSim_SetMsr(1, 0x1F4, 0x800000);
  VeskSim_SetMsr(1, 0x1F5, 0x8FF000);
  VeskSim_SetCpuid(1, 0x80000000, 0, 0x80000008, 0, 0, 0);
  VeskSim_SetCpuid(1, 0x80000008, 0, 39, 0, 0, 0);
  Connect();
  for (const uint64_t address : {uint64_t{0x800000}, uint64_t{0x7FF000}, uint64_t{0x8FE000}}) {
    SCOPED_TRACE(Hex(address));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(ReadPage(address, &bytes), S_OK);
    EXPECT_EQ(bytes, std::vector<uint8_t>(kBlock, 0xFF));
  }
  EXPECT_EQ(TargetAccesses(), 0u);
}

TEST_F(MemoryDmaReadTest, ARunCoversTheMarkedBlocksFromTheRequestAndLaterReadsHitTheWindow) {
  Connect();
  // Each first request marks its block and reads it; going down, each run is one block longer.
  ReadBlock(12);
  EXPECT_TRUE(Logged("DMA Read " + Hex(BlockAddress(12)) + " size 1000"));
  ReadBlock(11);
  EXPECT_TRUE(Logged("DMA Read " + Hex(BlockAddress(11)) + " size 2000"));
  VeskSim_ClearCallLog();
  ReadBlock(10);
  EXPECT_TRUE(Logged("DMA Read " + Hex(BlockAddress(10)) + " size 3000"));
  EXPECT_EQ(FirstStepBytes(), 3u * kBlock);

  VeskSim_ClearCallLog();
  ClearLog();
  ReadBlock(11);
  EXPECT_EQ(TargetAccesses(), 0u) << "served from the window";
  EXPECT_FALSE(Logged("DMA Read "));
  EXPECT_EQ(VeskSim_LiveSharedMemory(), 1u) << "each new window frees the one it replaces";
}

TEST_F(MemoryDmaReadTest, ARunEndsAtTheLastBlockOfItsChunk) {
  Connect();
  ReadBlock(kBlocksPerChunk);  // block 0 of the next chunk
  for (uint32_t block = kBlocksPerChunk - 1; block > 500; --block) {
    ReadBlock(block);
  }
  VeskSim_ClearCallLog();
  ClearLog();
  ReadBlock(500);
  EXPECT_TRUE(Logged("DMA Read " + Hex(BlockAddress(500)) + " size c000")) << "12 blocks, not 13";
  EXPECT_EQ(FirstStepBytes(), 12u * kBlock);
}

TEST_F(MemoryDmaReadTest, AFullyMarkedChunkIsReadFromTheRequestToTheChunksEnd) {
  Connect();
  for (uint32_t block = 0; block < kBlocksPerChunk; ++block) {
    ReadBlock(block);
  }
  VeskSim_ClearCallLog();
  ClearLog();
  ReadBlock(100);
  // Blocks 100 to 511: nothing of the next chunk, which nobody asked for.
  EXPECT_TRUE(Logged("DMA Read " + Hex(BlockAddress(100)) + " size 19c000"));
  EXPECT_EQ(FirstStepBytes(), (kBlocksPerChunk - 100) * kBlock);

  VeskSim_ClearCallLog();
  ReadBlock(kBlocksPerChunk - 1);
  EXPECT_EQ(TargetAccesses(), 0u) << "the chunk's last block is in the window";
  ReadBlock(kBlocksPerChunk + 88);
  EXPECT_EQ(CallsOf(VESK_SERVICE_DMA, kDmaReadSlot).size(), 1u)
      << "a block of the next chunk is read by a transfer of its own";
}

TEST_F(MemoryDmaReadTest, AnUnalignedPageIsReadWholeAndItsRunEndsWithItsLastMarkedBlock) {
  Connect();
  ReadBlock(31);
  VeskSim_ClearCallLog();
  ClearLog();
  // Half of block 30 and half of block 31: the run reaches from the address to the end of 31,
  // not into block 32.
  const uint64_t address = BlockAddress(30) + kBlock / 2;
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadPage(address, &bytes), S_OK);
  const auto begin = memory.begin() + 30 * kBlock + kBlock / 2;
  EXPECT_EQ(bytes, std::vector<uint8_t>(begin, begin + kBlock));
  EXPECT_TRUE(Logged("DMA Read " + Hex(address) + " size 1800"));

  // At the end of a chunk the page itself still reaches into the next one.
  const uint64_t last = BlockAddress(kBlocksPerChunk - 1) + kBlock / 2;
  ClearLog();
  ASSERT_EQ(ReadPage(last, &bytes), S_OK);
  const auto lastBegin = memory.begin() + (kBlocksPerChunk - 1) * kBlock + kBlock / 2;
  EXPECT_EQ(bytes, std::vector<uint8_t>(lastBegin, lastBegin + kBlock));
  EXPECT_TRUE(Logged("DMA Read " + Hex(last) + " size 1000"));
}

TEST_F(MemoryDmaReadTest, PagesBeyondThePageMapAreReadThroughTheTargetControlObject) {
  const uint64_t sixtyFourGiB = uint64_t{64} << 30;
  const auto high = Pattern(2 * kBlock, 0x55);
  VeskSim_WritePhysical(sixtyFourGiB, high.data(), static_cast<uint32_t>(high.size()));
  const auto page0 = Pattern(kBlock, 0x44);
  VeskSim_WritePhysical(0, page0.data(), kBlock);
  Connect();
  // A window at 0: an address whose end wraps around to 0x800 must not count as inside it.
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadPage(0, &bytes), S_OK);
  EXPECT_EQ(bytes, page0);

  for (const uint64_t address : {sixtyFourGiB, sixtyFourGiB + 0x800}) {
    SCOPED_TRACE(Hex(address));
    VeskSim_ClearCallLog();
    ASSERT_EQ(ReadPage(address, &bytes), S_OK);
    const auto begin = high.begin() + static_cast<std::ptrdiff_t>(address - sixtyFourGiB);
    EXPECT_EQ(bytes, std::vector<uint8_t>(begin, begin + kBlock));
    EXPECT_EQ(CallsOf(VESK_SERVICE_MEMORY, kReadWithWidthSlot).size(), 1u);
    EXPECT_TRUE(CallsOf(VESK_SERVICE_DMA, kDmaReadSlot).empty());
  }
  VeskSim_ClearCallLog();
  ReadPage(~uint64_t{0} - 0x7FF);
  EXPECT_EQ(CallsOf(VESK_SERVICE_MEMORY, kReadWithWidthSlot).size(), 1u) << "not the window at 0";
  EXPECT_FALSE(Logged("Failed to get continues memory chunk for "));
}

TEST_F(MemoryDmaReadTest, WritesStepsResetsAndRunsLeaveNoStaleByteInTheWindow) {
  // Low memory is mapped one to one, so a virtual write reaches the page too. Each case has a
  // page of its own.
  uint64_t page = 0x300000;
  const std::vector<uint8_t> written(4, 0xA5);
  const auto writeVirtual = [&] {
    const auto array = ByteArray(written);
    DWORD done = 0;
    EXPECT_EQ(Server()->WriteVirtualMemory(page, array.Get(), &done), S_OK);
  };
  const auto writePhysical = [&] {
    const auto array = ByteArray(written);
    DWORD done = 0;
    EXPECT_EQ(Server()->WritePhysicalMemoryOrPeriphIO(page, astPhysicalMemory, array.Get(), &done),
              S_OK);
  };
  // The target takes the bytes and still reports the write as failed.
  const auto refusedWrite = [&] {
    VeskSim_WritePhysical(page, written.data(), static_cast<uint32_t>(written.size()));
    const uint32_t refusal =
        VeskSim_FailOnce(VESK_SERVICE_MEMORY, kWriteMemorySlot, VESK_E_INVALID_ADDRESS, "aborted");
    const auto array = ByteArray(written);
    DWORD done = 0;
    EXPECT_EQ(Server()->WriteVirtualMemory(page, array.Get(), &done), E_FAIL);
    VeskSim_RemoveRule(refusal);
  };
  const auto behindTheServer = [&] {
    VeskSim_WritePhysical(page, written.data(), static_cast<uint32_t>(written.size()));
  };
  const struct {
    const char* what;
    std::function<void()> action;
    bool renewsPageMap;
  } cases[] = {
      {"virtual write", writeVirtual, false},
      {"physical write", writePhysical, false},
      {"refused write", refusedWrite, false},
      {"single step",
       [&] {
         EXPECT_EQ(Server()->DoSingleStep(0), S_OK);
         behindTheServer();
       },
       true},
      {"reset",
       [&] {
         EXPECT_EQ(Server()->Reboot(), S_OK);
         behindTheServer();
       },
       true},
      {"run",
       [&] {
         EXPECT_EQ(Server()->Run(), S_OK);
         WaitForEvents();
         EXPECT_EQ(Server()->Halt(), S_OK) << Object()->CallGate()->GetLastErrorText();
         behindTheServer();
       },
       true},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    page += 0x10000;
    const auto old = Pattern(3 * kBlock, 0x22);
    VeskSim_WritePhysical(page, old.data(), static_cast<uint32_t>(old.size()));
    // Going down, the last run covers all three pages: one window holds the page.
    for (const uint64_t offset : {2 * kBlock, kBlock, 0u}) {
      ASSERT_EQ(ReadPage(page + offset), S_OK);
    }
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadPage(page, &bytes), S_OK);
    ASSERT_EQ(bytes[0], old[0]);

    c.action();
    WaitForEvents();
    ClearLog();
    ASSERT_EQ(ReadPage(page, &bytes), S_OK);
    ASSERT_EQ(bytes.size(), kBlock);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), written);
    EXPECT_EQ(bytes[4], old[4]);
    // A write keeps the blocks asked for; what lets the target run forgets them.
    EXPECT_TRUE(Logged("DMA Read " + Hex(page) + " size " + (c.renewsPageMap ? "1000" : "3000")));
  }
  // The last case ended with the debugger's halt: the trackers follow it before the server goes.
  const Notification answer = AskRunStatus(Server());
  EXPECT_EQ(answer.status, rsHalted);
  EXPECT_EQ(answer.reason, hrUser);
  EXPECT_EQ(answer.exceptionCode, 0u);
  EXPECT_EQ(answer.processor, 0u);
}

// A DMA read that cannot be made is made once the ordinary way: the debugger gets its page, and
// the window of an earlier read stays.
TEST_F(MemoryDmaReadTest, APageDmaCannotReadIsReadOnceThroughTheTargetControlObject) {
  Connect();
  ReadBlock(20);
  const struct {
    const char* what;
    uint32_t service;
    uint32_t slot;
    const char* line;  // what the DMA path logs of its failure
  } cases[] = {
      {"refused transfer", VESK_SERVICE_DMA, kDmaReadSlot, "DMA configuration Failed"},
      {"no DMA-capable device", VESK_SERVICE_DMA, kDmaCapabilitySlot,
       "Failed to get DMA capable devices: "},
      {"no window", VESK_SERVICE_GENERAL, kAllocateSlot, "FAILED to allocate shared memory"},
  };
  uint32_t block = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t refusal =
        VeskSim_FailAlways(c.service, c.slot, VESK_E_INVALID_PARAMETER, "refused");
    VeskSim_ClearCallLog();
    ClearLog();
    ReadBlock(++block);
    EXPECT_TRUE(Logged(c.line));
    EXPECT_TRUE(
        Logged("DMA read failed at " + Hex(BlockAddress(block)) + ", reading it without DMA"));
    EXPECT_EQ(CallsOf(VESK_SERVICE_MEMORY, kReadWithWidthSlot).size(), 1u);
    EXPECT_EQ(VeskSim_LiveSharedMemory(), 1u) << "the old window kept, no new one";
    VeskSim_RemoveRule(refusal);
  }
  VeskSim_ClearCallLog();
  ReadBlock(20);
  EXPECT_EQ(TargetAccesses(), 0u);
  // The block stays marked: with the target willing again, its next request reads it by DMA.
  ReadBlock(block);
  EXPECT_EQ(CallsOf(VESK_SERVICE_DMA, kDmaReadSlot).size(), 1u);
}

// Bytes read by DMA while the target ran are stale once it stops, whether the debugger halts it or
// is told that it stopped.
TEST_F(MemoryDmaReadTest, BytesReadWhileTheTargetRanAreNotServedOnceItStops) {
  Connect();
  const std::function<void()> stops[] = {
      [this] { EXPECT_EQ(Server()->Halt(), S_OK); },
      [this] {
        for (uint32_t thread = 1; thread <= 4; ++thread) {
          VeskSim_SetHalted(thread, 1);
        }
        VESK_RunControlEvent halt = {};
        halt.did = VESKSIM_DEFAULT_CORE_GROUP;
        halt.type = VESK_RunControlEvent_Type_Halt;
        VeskSim_InjectRunControlEvent(&halt, nullptr);
        WaitForEvents();
        EXPECT_EQ(AskRunStatus(Server()).status, rsHalted);
      },
  };
  uint8_t fill = 0x30;
  for (const auto& stop : stops) {
    ASSERT_EQ(Server()->Run(), S_OK);
    // The answer right after the run; the next one asks the target.
    ASSERT_EQ(AskRunStatus(Server()).status, rsRunning);
    WaitForEvents();
    ReadBlock(5);
    VeskSim_ClearCallLog();
    ReadBlock(5);
    ASSERT_EQ(TargetAccesses(), 0u) << "from the window while the target runs";

    std::fill(memory.begin() + 5 * kBlock, memory.begin() + 6 * kBlock, ++fill);
    VeskSim_WritePhysical(BlockAddress(5), memory.data() + 5 * kBlock, kBlock);
    stop();
    WaitForEvents();
    ReadBlock(5);
  }
}

TEST_F(MemoryDmaReadTest, OtherSizesGoThroughTheMemoryReadAndTheServerFreesItsWindow) {
  Connect();
  ReadBlock(3);
  VeskSim_ClearCallLog();
  SAFEARRAY* out = nullptr;
  ASSERT_EQ(Server()->ReadPhysicalMemoryOrPeriphIO(BlockAddress(3), astPhysicalMemory, 8, &out),
            S_OK);
  EXPECT_EQ(TakeBytes(out),
            std::vector<uint8_t>(memory.begin() + 3 * kBlock, memory.begin() + 3 * kBlock + 8));
  EXPECT_EQ(CallsOf(VESK_SERVICE_MEMORY, kReadWithWidthSlot).size(), 1u);
  EXPECT_TRUE(CallsOf(VESK_SERVICE_DMA, kDmaReadSlot).empty());

  EXPECT_EQ(VeskSim_LiveSharedMemory(), 1u);
  ReleaseServer();
  EXPECT_EQ(VeskSim_LiveSharedMemory(), 0u);
}

// DMA is set up only when the server connects with PELM_DMA_ENABLED present: set later, it turns
// nothing on, so a page map is never made without the enclave exclusion that only the connection
// reads.
class MemoryDmaSetLaterTest : public ServerSimFixture {};

TEST_F(MemoryDmaSetLaterTest, ARunStepOrResetDoesNotTurnDmaOn) {
  const auto page = Pattern(kBlock, 0x66);
  VeskSim_WritePhysical(kRegion, page.data(), kBlock);
  CreateServerOrFail();
  ASSERT_EQ(Object()->DmaPageMap(), nullptr);
  const ScopedEnvironmentVariable dmaEnabled("PELM_DMA_ENABLED", "1");
  const struct {
    const char* what;
    std::function<HRESULT()> action;
  } cases[] = {
      {"run", [this] { return Server()->Run(); }},
      {"single step", [this] { return Server()->DoSingleStep(0); }},
      {"reset", [this] { return Server()->Reboot(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.action(), S_OK);
    WaitForEvents();
    ASSERT_EQ(Server()->Halt(), S_OK);
    WaitForEvents();
    // The status waits for the trackers to finish the halt, after which memory may be read.
    ASSERT_EQ(AskRunStatus(Server()).status, rsHalted);
    EXPECT_EQ(Object()->DmaPageMap(), nullptr);
    VeskSim_ClearCallLog();
    SAFEARRAY* out = nullptr;
    ASSERT_EQ(Server()->ReadPhysicalMemoryOrPeriphIO(kRegion, astPhysicalMemory, kBlock, &out),
              S_OK);
    EXPECT_EQ(TakeBytes(out), page);
    EXPECT_EQ(CallsOf(VESK_SERVICE_MEMORY, kReadWithWidthSlot).size(), 1u);
    EXPECT_EQ(ServiceCalls(VESK_SERVICE_DMA), 0u);
  }
}

}  // namespace
}  // namespace exdi_test
