// A halt inside a debug-notification stub: the thread reads Debug, the recorded pc is the one
// read before the check, and a check that fails with a target-control error leaves the halt
// standing as an ordinary stop.
#include <gtest/gtest.h>

#include <array>

#include "tests/core/KoltLogCapture.h"
#include "tests/state/TrackerTestSupport.h"

namespace KOLTVESK::tracking_test {
namespace {

constexpr std::uint32_t kThread = 1;
// Identity-mapped in the default target, so the linear address is also the physical one.
constexpr std::uint64_t kStub = VESKSIM_DEFAULT_RIP + 0x300;
constexpr std::array<std::uint8_t, 8> kStubBytes = {0xF1, 0xEB, 0x03, 0xDE, 0xAD, 0x5A, 0x90, 0x90};

struct StubCase {
  const char* deviceType;  // TAV: instruction pointer on the stub; NAV: one byte past it
  std::uint64_t rip;
  bool failMemoryReads;
  ThreadRunState runState;
  std::uint64_t ripAfter;  // the simulated thread's RIP once the check has run
};

TEST(DebugNotificationHaltTest, StubHaltReadsDebugWithThePcReadBeforeTheCheck) {
  const StubCase cases[] = {
      {"TAV", kStub, false, ThreadRunState::Debug, kStub},
      {"NAV", kStub + 1, false, ThreadRunState::Debug, kStub},
      {"NAV", kStub, false, ThreadRunState::Stopped, kStub},
      {"TAV", kStub, true, ThreadRunState::Stopped, kStub},
  };
  for (const StubCase& c : cases) {
    SCOPED_TRACE(std::string(c.deviceType) + (c.failMemoryReads ? " failing reads" : ""));
    SimulatedTarget target;
    KoltLogCapture log;
    VeskSim_SetDeviceProperty(kThread, "DeviceType", c.deviceType);
    VeskSim_WritePhysical(kStub, kStubBytes.data(), kStubBytes.size());
    {
      TrackedThread thread(target.api, kThread);
      ASSERT_EQ(VeskSim_SetRegister(kThread, "rip", c.rip), 1u);
      if (c.failMemoryReads) {
        VeskSim_FailAlways(VESK_SERVICE_MEMORY, 0, VESK_E_INVALID_DEVICE, "memory unreadable");
      }
      thread.manager->SignalNewEvent(Event(TargetEventKind::Halt));
      const ThreadState state = AwaitState(*thread.manager, [&](const ThreadState& s) {
        return s.runState == c.runState && s.threadInfo.pc.offset == c.rip;
      });
      EXPECT_EQ(state.runState, c.runState);
      EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_NONE);
      EXPECT_EQ(state.threadInfo.pc.offset, c.rip);
      EXPECT_EQ(state.threadInfo.pcValid, KOLT_OK);
      EXPECT_EQ(state.StateText(), "stopped");
      VESK_UINT64 rip = 0;
      ASSERT_EQ(VeskSim_GetRegister(kThread, "rip", &rip), 1u);
      EXPECT_EQ(rip, c.ripAfter);
    }  // joined: every line is written
    const std::string contents = log.Contents();
    EXPECT_EQ(contents.find(": INFO: Moving to state DEBUG for DID: 1\n") != std::string::npos,
              c.runState == ThreadRunState::Debug)
        << contents;
  }
}

}  // namespace
}  // namespace KOLTVESK::tracking_test
