// A library call that never returns holds up only the thread that made it: while one thread's
// tracker waits inside the library, the debugger's calls about the other threads and the
// library's events for them answer within their usual bounds, before and after a reconfiguration
// replaces that tracker, and the stuck tracker ends once its call returns.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/KOLTStdException.h"
#include "state/StateManager.h"
#include "tests/support/HeldLibraryCall.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdivesk::test {
namespace {

constexpr std::uint32_t kStuckThread = 2;
constexpr std::uint32_t kHitThread = 3;
// What the debugger may wait for one answer: a status copy waits at most 200 ms for a tracker
// that does not answer, and nothing else may wait for the stuck call at all.
constexpr auto kAnswerBound = std::chrono::seconds(1);

class TargetControlStuckCall : public TargetControlSimFixture {
 protected:
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    ConnectToHaltedThreads();
  }
  void TearDown() override {
    // Also when the test failed before it let the call return.
    if (gate != 0) VeskSim_ReleaseRule(gate);
    TargetControlSimFixture::TearDown();
    EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
    EXPECT_EQ(VeskSim_LiveBitData(), 0u);
  }

  // Runs the call as the debugger's thread would and tells whether it answered within the bound.
  static bool AnswersInTime(const std::function<void()>& call) {
    const auto began = std::chrono::steady_clock::now();
    try {
      call();
    } catch (const KOLTStdException& failure) {
      ADD_FAILURE() << KoltErrorText(failure);
    }
    return std::chrono::steady_clock::now() - began < kAnswerBound;
  }

  static std::uint32_t CurrentThreadIndex(KOLTVESK::VESKKOLTSorvane& target) {
    kolt_s_thread_state record = {};
    EXPECT_EQ(target.HardwareThreadCommand(KOLT_HWTHREAD_GETCURRENT, &record), KOLT_OK);
    return record.threadIndex;
  }

  // The debugger's and the library's calls about the healthy threads.
  void ExpectTheOtherThreadsAnswer() {
    kolt_s_thread_state first = {};
    first.threadIndex = 0;
    EXPECT_TRUE(AnswersInTime([&] {
      EXPECT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &first), KOLT_OK);
    })) << "selecting another thread";
    EXPECT_TRUE(AnswersInTime([&] {
      kolt_u_regval rip = {};
      EXPECT_EQ(target->ReadRegister(KOLT_REG_RIP, &rip), KOLT_OK);
      EXPECT_EQ(rip.u64, VESKSIM_DEFAULT_RIP);
    })) << "reading a register of another thread";
    EXPECT_TRUE(AnswersInTime([&] { ReadStatus(); })) << "the status";

    // A breakpoint hit of another thread reaches the object (it makes that thread current).
    VESK_RunControlEvent hit = {};
    hit.did = kHitThread;
    hit.type = VESK_RunControlEvent_Type_BreakpointHit;
    hit.breakpointId = 0x100;
    const VeskSim_InjectOptions delivered = {1, 0, 0, 0};
    EXPECT_TRUE(AnswersInTime([&] { VeskSim_InjectRunControlEvent(&hit, &delivered); }))
        << "delivering a breakpoint hit";
    EXPECT_EQ(CurrentThreadIndex(*target), kHitThread - 1);
  }

  std::uint32_t gate = 0;
};

TEST_F(TargetControlStuckCall, HoldsUpNoOtherThreadBeforeOrAfterAReconfigurationReplacesIt) {
  // The next register read of the thread, its tracker's for the halt, does not return until the
  // test lets it.
  gate = HoldNextCallOf(kStuckThread, VESK_SERVICE_REGISTER);
  VESK_RunControlEvent halt = {};
  halt.did = kStuckThread;
  halt.type = VESK_RunControlEvent_Type_Halt;
  VeskSim_InjectRunControlEvent(&halt, nullptr);
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 5000), 1u);

  ExpectTheOtherThreadsAnswer();

  // Both reconfiguration events reload the trackers on the library's delivery thread; the old
  // tracker of the stuck thread is let go, not waited for.
  VeskSim_Reconfigure(nullptr, nullptr, 1, 0);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u) << "the reload waited for the stuck call";
  EXPECT_EQ(VeskSim_BlockedCount(gate), 1u);

  ExpectTheOtherThreadsAnswer();
  kolt_s_thread_state replaced = {};
  replaced.threadIndex = kStuckThread - 1;
  EXPECT_TRUE(AnswersInTime([&] {
    EXPECT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &replaced), KOLT_OK);
  })) << "selecting the replaced thread";

  // The old tracker ends once its call returns; the four of the reload stay.
  VeskSim_ReleaseRule(gate);
  gate = 0;
  EXPECT_TRUE(WaitUntil([] { return KOLTVESK::StateManager::LiveCount() == 4; }))
      << KOLTVESK::StateManager::LiveCount() << " trackers";
}

}  // namespace
}  // namespace exdivesk::test
