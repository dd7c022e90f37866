/*
 * Checks BreakpointService against a simulated VESK library. A record is filled in and handed to
 * CreateBreakpoint, and the id written back into it is what RemoveBreakpointById takes. The tests
 * look at the simulator's live breakpoints and call log as well as at the results, so a refused
 * operation must also show that the library was not reached.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/ServiceSimFixture.h"
#include "vesk/BreakpointService.h"

namespace {

using exdivesk::test::ServiceSimFixture;
using KOLTVESK::BreakpointService;

// Fields not set here are zero, the id included, so a nonzero id after CreateBreakpoint can only
// come from that call.
VESK_Breakpoint HardwareCodeBreakpoint(std::uint32_t did, std::uint64_t linear) {
  VESK_Breakpoint bp{};
  bp.size = sizeof bp;
  bp.deviceId = did;
  bp.type = VESK_BP_CODE + VESK_BP_HARDWARE;
  bp.one = 1;
  bp.address.size = sizeof(VESK_Address);
  bp.address.offset = linear;
  bp.address.type = VESK_ADDRESS_LINEAR;
  return bp;
}

class BreakpointServiceTest : public ServiceSimFixture {
 protected:
  void SetUp() override {
    ServiceSimFixture::SetUp();
    breakpoints = std::make_shared<BreakpointService>(veskApi, threads->List());
  }

  std::shared_ptr<BreakpointService> breakpoints;
};

TEST_F(BreakpointServiceTest, CreatesOnTheRecordsDeviceAndRemovesByIdAlone) {
  VESK_Breakpoint bp = HardwareCodeBreakpoint(haltedThread, 0x401000);
  breakpoints->CreateBreakpoint(&bp);
  EXPECT_NE(bp.id, 0u);
  EXPECT_GE(bp.hardwareSlot, 1u);
  EXPECT_EQ(LiveBreakpoints(haltedThread), 1u);

  // The device only serves the halted test; the library gets the id alone.
  breakpoints->RemoveBreakpointById(haltedThread, bp.id);
  EXPECT_EQ(LiveBreakpoints(haltedThread), 0u);
  const auto removes = CallsOf(VESK_SERVICE_BREAKPOINT, 3);
  ASSERT_EQ(removes.size(), 1u);
  EXPECT_EQ(removes[0].args[0], bp.id);
}

TEST_F(BreakpointServiceTest, BothOperationsRequireAKnownHaltedThreadBeforeAnyLibraryCall) {
  const std::function<void(std::uint32_t)> operations[] = {
      [&](std::uint32_t did) {
        VESK_Breakpoint bp = HardwareCodeBreakpoint(did, 0x401000);
        breakpoints->CreateBreakpoint(&bp);
      },
      [&](std::uint32_t did) { breakpoints->RemoveBreakpointById(did, 0x100); },
  };
  for (const auto& operation : operations) {
    // An unknown device gives 56 and a running thread 36. The id 0x100 need not exist, because the
    // thread is checked before the library sees the id.
    ExpectRefusedWithoutLibraryCall([&] { operation(kUnknownDevice); }, 56);
    ExpectRefusedWithoutLibraryCall([&] { operation(runningThread); }, 36);
  }
}

TEST_F(BreakpointServiceTest, LibraryFailuresCarryTheMappedCodeAndTheLibrarysMessage) {
  // A fifth hardware breakpoint finds no free debug register.
  for (int i = 0; i < 4; ++i) {
    VESK_Breakpoint bp = HardwareCodeBreakpoint(haltedThread, 0x401000 + i);
    breakpoints->CreateBreakpoint(&bp);
  }
  VESK_Breakpoint fifth = HardwareCodeBreakpoint(haltedThread, 0x402000);
  ExpectLibraryFailure([&] { breakpoints->CreateBreakpoint(&fifth); }, 43,
                       "All debug registers are in use", "InnerPtr()->CreateBreakpoint(bp)");

  // Both failures map to code 43, so only the library's message tells used-up registers from an
  // unknown id.
  ExpectLibraryFailure([&] { breakpoints->RemoveBreakpointById(haltedThread, 0xFFFFFF); }, 43,
                       "Unknown breakpoint id", "InnerPtr()->RemoveBreakpointById(threadbpid)");
}

}  // namespace
