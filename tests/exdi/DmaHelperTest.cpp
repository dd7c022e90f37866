// The DMA helpers and the shared-memory window over the simulated library, through the call gate
// of a connected server.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "exdi/DmaHelperQUAV.h"
#include "exdi/DmaHelperSorvane.h"
#include "exdi/ScopedSharedMemory.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/MemoryTestSupport.h"
#include "tests/exdi/ServerSimFixture.h"

namespace exdi_test {
namespace {

constexpr uint32_t kSecondPort = 0x301;
constexpr uint64_t kPhysical = 0x600000;
constexpr uint32_t kSize = 4096;
// Slots 0, 5 and 6 are used with VESK_SERVICE_DMA and slots 2 to 4 with VESK_SERVICE_GENERAL, so a
// slot number identifies a call only together with its service.
constexpr uint32_t kCapabilitySlot = 0;
constexpr uint32_t kReadSlot = 5;
constexpr uint32_t kWriteSlot = 6;
constexpr uint32_t kAllocateSlot = 2;
constexpr uint32_t kMapSlot = 3;
constexpr uint32_t kFreeSlot = 4;

// The two bounds are compared differently. A block's end counts as inside when it equals the
// range's begin: 0xFF000 + 0x1000 = 0x100000 is excluded, although no byte overlaps. A block that
// starts at the range's end, 0x200000, is outside. No gate is needed for these checks, so the
// helper is built on a null one.
TEST(DmaHelperRangeTest, ExcludedRangeHoldsBlocksThatReachIntoIt) {
  DmaHelperQUAV helper(nullptr);
  EXPECT_FALSE(helper.IsInExcludedRange(0, 4096)) << "no range at construction";
  helper.SetExcludedRange(0x100000, 0x200000);
  const struct {
    uint64_t address;
    uint32_t size;
    bool inside;
  } cases[] = {
      {0xFF000, 4096, true},    // ends where the range begins
      {0xFE000, 4096, false},   // ends before it
      {0x100000, 4096, true},   // first page
      {0x1FF000, 4096, true},   // last page
      {0x200000, 4096, false},  // first page after it
      {0x150000, 1, true},      // any size inside
  };
  for (const auto& c : cases) {
    EXPECT_EQ(helper.IsInExcludedRange(c.address, c.size), c.inside) << std::hex << c.address;
  }
  // Equal bounds must turn the check off altogether. The block at 0xFF000 still ends at 0x100000,
  // so the touching rule alone would report it as inside.
  helper.SetExcludedRange(0x100000, 0x100000);
  EXPECT_FALSE(helper.IsInExcludedRange(0x100000, 4096)) << "an empty range contains nothing";
  EXPECT_FALSE(helper.IsInExcludedRange(0xFF000, 4096));
}

// Both helpers are built without a gate, so support and the enabled state must be answered without
// a connection, and the QUAV helper must turn down transfers before it needs one.
TEST(DmaHelperRangeTest, OnlyTheSorvaneHelperCanDoDma) {
  DmaHelperQUAV quav(nullptr);
  EXPECT_FALSE(quav.IsSupported());
  EXPECT_FALSE(quav.IsEnabled());
  EXPECT_FALSE(quav.Read(0, 4096, 1));
  EXPECT_FALSE(quav.Write(0, 4096, 1));
  DmaHelperSorvane sorvane(nullptr);
  EXPECT_TRUE(sorvane.IsSupported());
  {
    // The value "0" shows that presence alone counts. The check after this scope expects the
    // variable to be gone again, so it also needs an environment that does not define it.
    const ScopedEnvironmentVariable dma("PELM_DMA_ENABLED", "0");
    EXPECT_TRUE(sorvane.IsEnabled()) << "present, whatever its value";
    EXPECT_TRUE(IsDmaEnabledByEnvironment());
  }
  EXPECT_FALSE(sorvane.IsEnabled()) << "read on every call";
}

// A connected server's gate, a second DMA-capable port and one page of target memory.
class DmaHelperTest : public ServerSimFixture {
 protected:
  // The second port and the target memory are in place before the server connects, and the gate
  // exists only once the server object does. Both logs are emptied last, so that a test counts
  // only what it causes itself and nothing from the connection.
  void SetUp() override {
    ServerSimFixture::SetUp();
    VeskSim_AddInterfacePort(kSecondPort, VESKSIM_DEFAULT_DOMAIN, "PELM-DMA-2", 1);
    memory = Pattern(kSize, 0x21);
    VeskSim_WritePhysical(kPhysical, memory.data(), kSize);
    CreateServerOrFail();
    gate = Object()->CallGate();
    helper = std::make_unique<DmaHelperSorvane>(gate);
    SetLogLevel(5);
    ClearLog();
    VeskSim_ClearCallLog();
  }
  // The helper goes before the gate it was built on, and both go before the base teardown, so that
  // this fixture holds no reference to the gate while the server is taken down.
  void TearDown() override {
    helper.reset();
    gate.reset();
    ServerSimFixture::TearDown();
  }

  // A failed allocation is recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value. The caller owns the window and has to let it go before TearDown; a local
  // variable in the test body does that.
  std::unique_ptr<ScopedSharedMemory> Window(uint64_t start, uint32_t size) {
    auto window = std::make_unique<ScopedSharedMemory>(gate, start, size);
    EXPECT_TRUE(window->Allocate());
    return window;
  }

  // The first port reports one short step: it moves half of the bytes and then nothing.
  static void MakeTheFirstPortShort(uint32_t slot) {
    // The two rules overlap on the port's first call, and the narrower one is added first so that
    // it decides that call. The first step then reports 4096 / 2 = 2048 bytes, and later steps on
    // this port report 0, which leaves the transfer at 2048 of 4096.
    VeskSim_Rule half;
    VeskSim_InitRule(&half, VESK_SERVICE_DMA, slot);
    half.match = VESKSIM_MATCH_DEVICE | VESKSIM_MATCH_NTH;
    half.deviceId = VESKSIM_DEFAULT_PORT;
    half.nth = 1;
    half.action = VESKSIM_ACTION_SET_OUTPUT;
    half.value = kSize / 2;
    VeskSim_AddRule(&half);
    VeskSim_Rule nothing;
    VeskSim_InitRule(&nothing, VESK_SERVICE_DMA, slot);
    nothing.match = VESKSIM_MATCH_DEVICE;
    nothing.deviceId = VESKSIM_DEFAULT_PORT;
    nothing.action = VESKSIM_ACTION_SET_OUTPUT;
    nothing.value = 0;
    VeskSim_AddRule(&nothing);
  }

  uint64_t TransfersOn(uint32_t slot, uint32_t port) const {
    uint64_t count = 0;
    for (const VeskSim_Call& call : CallsOf(VESK_SERVICE_DMA, slot)) {
      count += call.deviceId == port;
    }
    return count;
  }

  std::vector<uint8_t> memory;
  std::shared_ptr<KoltHelper> gate;
  std::unique_ptr<DmaHelperSorvane> helper;
};

// A port that stops making progress is not an error for the whole transfer: the helper logs the
// shortfall, goes on to the next capable port and still returns true.
TEST_F(DmaHelperTest, AShortTransferOnTheFirstDeviceIsCompletedByTheNext) {
  const struct {
    const char* name;
    bool read;
    uint32_t slot;
    const char* shortLine;
  } cases[] = {
      {"read", true, kReadSlot,
       "Failed to Read requested amount from PELM-DMA read:requested 2048:4096"},
      {"write", false, kWriteSlot,
       "Failed to Write requested amount to PELM-DMA written:requested 2048:4096"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rules of the previous case would otherwise stay active, and its first-call rule would
    // already be used up.
    VeskSim_ClearRules();
    MakeTheFirstPortShort(c.slot);
    auto window = Window(kPhysical, kSize);
    const std::vector<uint8_t> written = Pattern(kSize, 0x77);
    if (!c.read) {
      // The window gets a pattern that differs from the target's, so finding it in physical memory
      // afterwards proves that the write took place.
      std::memcpy(window->Mapped(), written.data(), kSize);
    }
    ClearLog();
    VeskSim_ClearCallLog();

    const bool moved = c.read ? helper->Read(kPhysical, kSize, window->Handle())
                              : helper->Write(kPhysical, kSize, window->Handle());

    EXPECT_TRUE(moved);
    int shortLines = 0;
    for (const std::string& text : LogTexts()) {
      // The expression is a prefix test that adds 0 or 1. Exactly one such line means that the
      // second port completed its part without reporting a shortfall of its own.
      shortLines += text.rfind("Failed to ", 0) == 0;
    }
    EXPECT_EQ(shortLines, 1);
    EXPECT_TRUE(Logged(c.shortLine));
    EXPECT_GT(TransfersOn(c.slot, kSecondPort), 0u) << "the second device moved the bytes";
    std::vector<uint8_t> target(kSize);
    ASSERT_EQ(VeskSim_ReadPhysical(kPhysical, target.data(), kSize), 1u);
    if (c.read) {
      EXPECT_EQ(std::vector<uint8_t>(window->Mapped(), window->Mapped() + kSize), memory);
    } else {
      EXPECT_EQ(target, written);
    }
  }
}

// A device that returns an error is handled unlike one that merely falls short: the helper logs
// the failure and returns false, and the second port sees no read at all.
TEST_F(DmaHelperTest, ARefusingDeviceEndsTheTransferWithoutTryingTheNext) {
  SetLogLevel(2);
  VeskSim_Rule refuse;
  VeskSim_InitRule(&refuse, VESK_SERVICE_DMA, kReadSlot);
  refuse.match = VESKSIM_MATCH_DEVICE;
  refuse.deviceId = VESKSIM_DEFAULT_PORT;
  refuse.action = VESKSIM_ACTION_FAIL;
  refuse.error = VESK_E_INVALID_ADDRESS;
  std::strcpy(refuse.message, "DMA aborted");
  VeskSim_AddRule(&refuse);
  auto window = Window(kPhysical, kSize);
  ClearLog();

  EXPECT_FALSE(helper->Read(kPhysical, kSize, window->Handle()));
  EXPECT_TRUE(Logged("Failed to Read from PELM-DMA Error: "));
  EXPECT_EQ(TransfersOn(kReadSlot, kSecondPort), 0u);
}

TEST_F(DmaHelperTest, NoDmaCapableDeviceFailsBeforeAnyTransfer) {
  SetLogLevel(4);
  VeskSim_Rule incapable;
  VeskSim_InitRule(&incapable, VESK_SERVICE_DMA, kCapabilitySlot);
  // No match flags are set here, unlike in the other rules, so the answer applies to both ports
  // and no capable device is left.
  incapable.action = VESKSIM_ACTION_SET_OUTPUT;
  incapable.value = 0;
  VeskSim_AddRule(&incapable);
  auto window = Window(kPhysical, kSize);
  ClearLog();

  EXPECT_FALSE(helper->Read(kPhysical, kSize, window->Handle()));
  EXPECT_FALSE(helper->Write(kPhysical, kSize, window->Handle()));
  // One line for the failed read and one for the failed write.
  EXPECT_EQ(LogTexts().size(), 2u);
  EXPECT_TRUE(Logged("Failed to get DMA capable devices: "));
  EXPECT_TRUE(CallsOf(VESK_SERVICE_DMA, kReadSlot).empty());
  EXPECT_TRUE(CallsOf(VESK_SERVICE_DMA, kWriteSlot).empty());
}

// The window spans three pages, 12288 bytes, yet it is one allocation with one free call, made
// when the window goes out of scope.
TEST_F(DmaHelperTest, AWindowFreesItsMemoryExactlyOnce) {
  {
    auto window = Window(kPhysical, 3 * kSize);
    EXPECT_NE(window->Handle(), 0u);
    EXPECT_NE(window->Mapped(), nullptr);
    EXPECT_EQ(VeskSim_LiveSharedMemory(), 1u);
    EXPECT_TRUE(CallsOf(VESK_SERVICE_GENERAL, kFreeSlot).empty());
  }
  EXPECT_EQ(VeskSim_LiveSharedMemory(), 0u);
  EXPECT_EQ(CallsOf(VESK_SERVICE_GENERAL, kFreeSlot).size(), 1u);

  // A window that was never allocated frees nothing.
  { ScopedSharedMemory idle(gate, kPhysical, kSize); }
  EXPECT_EQ(CallsOf(VESK_SERVICE_GENERAL, kFreeSlot).size(), 1u);
}

// Allocate has two steps, and a failure in the second must undo the first at once. It must also
// clear the handle, or the destructor would free the same memory again; the count taken after the
// scope checks that.
TEST_F(DmaHelperTest, AFailedMapFreesTheAllocationAndTheWindowHoldsNothing) {
  VeskSim_FailOnce(VESK_SERVICE_GENERAL, kMapSlot, VESK_E_INVALID_PARAMETER, "no mapping");
  {
    ScopedSharedMemory window(gate, kPhysical, kSize);
    EXPECT_FALSE(window.Allocate());
    EXPECT_EQ(window.Handle(), 0u);
    EXPECT_EQ(window.Mapped(), nullptr);
    EXPECT_FALSE(window.Covers(kPhysical, kSize));
    EXPECT_EQ(VeskSim_LiveSharedMemory(), 0u);
    EXPECT_EQ(CallsOf(VESK_SERVICE_GENERAL, kFreeSlot).size(), 1u);
  }
  EXPECT_EQ(CallsOf(VESK_SERVICE_GENERAL, kFreeSlot).size(), 1u) << "not freed a second time";

  // Clearing the call log restarts the counts, so the empty lists below speak only of the failed
  // allocation, after which neither a map nor a free may follow.
  VeskSim_ClearCallLog();
  VeskSim_FailOnce(VESK_SERVICE_GENERAL, kAllocateSlot, VESK_E_INVALID_PARAMETER, "no memory");
  {
    ScopedSharedMemory window(gate, kPhysical, kSize);
    EXPECT_FALSE(window.Allocate());
    EXPECT_TRUE(CallsOf(VESK_SERVICE_GENERAL, kMapSlot).empty());
  }
  EXPECT_TRUE(CallsOf(VESK_SERVICE_GENERAL, kFreeSlot).empty());
  EXPECT_EQ(VeskSim_LiveSharedMemory(), 0u);
}

TEST_F(DmaHelperTest, AWindowCoversOnlyRangesInsideItself) {
  // The window is 0x10000 up to but not including 0x13000. Moving the last page by one byte ends
  // it at 0x13001, which is too far, while a zero-length range at 0x13000 still counts as covered.
  // For the wrapping case, 0xFFFFFFFFFFFFF800 + 0x1000 gives 0x800; comparing that sum with the
  // window's end would accept the range, so the check has to hold without relying on the wrapped
  // sum.
  constexpr uint64_t kStart = 0x10000;
  auto window = Window(kStart, 3 * kSize);
  const struct {
    uint64_t address;
    uint32_t size;
    bool covered;
  } cases[] = {
      {kStart, 3 * kSize, true},
      {kStart + 2 * kSize, kSize, true},
      {kStart + 2 * kSize + 1, kSize, false},
      {kStart - 1, kSize, false},
      {kStart + 3 * kSize, 0, true},
      // address + size wraps to an address inside the window
      {~uint64_t{0} - 0x7FF, kSize, false},
      {~uint64_t{0}, 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window->Covers(c.address, c.size), c.covered) << std::hex << c.address;
  }
}

}  // namespace
}  // namespace exdi_test
