// What the server tells of the run state when the target-control object's Status fails, and after a
// reset that leaves the target as it stood: the debugger is told only what the target said, and
// every stop after a reset.
#include <gtest/gtest.h>

#include <vector>

#include "sim/VeskSimControl.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/ServerSimFixture.h"
#include "tests/support/StateRefusingTrackers.h"

namespace exdi_test {
namespace {

using exdivesk::test::StateRefusingTrackerCreator;

const Notification HALTED_ON_PROCESSOR_0 = {rsHalted, hrUser, VESKSIM_DEFAULT_RIP, 0, 0};

class RunStatusChangeTest : public ServerSimFixture {
 protected:
  void SetUp() override {
    ServerSimFixture::SetUp();
    trackers_ = std::make_unique<StateRefusingTrackerCreator>();
    CreateServerOrFail();
    DWORD cookie = 0;
    ASSERT_EQ(Server()->StartNotifyingRunChg(&callback_, &cookie), S_OK);
    ASSERT_EQ(Server()->SetKeepaliveInterface(&keepalive_), S_OK);
    WaitForEvents();
  }
  void TearDown() override {
    ServerSimFixture::TearDown();
    trackers_.reset();
  }

  std::unique_ptr<StateRefusingTrackerCreator> trackers_;
  // The debugger's callbacks outlive the server, which the fixture releases in TearDown.
  RecordingRunChange callback_;
  RecordingKeepalive keepalive_;
};

TEST_F(RunStatusChangeTest, BeforeAnyAnswerOfTheTargetTheRunStateIsUnknown) {
  trackers_->RefuseStates(true);
  EXPECT_EQ(AskRunStatus(Server()), (Notification{rsUnknown, hrUnknown, 0, 0, 0}));
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_TRUE(callback_.notifications.empty());

  trackers_->RefuseStates(false);
  EXPECT_EQ(AskRunStatus(Server()), HALTED_ON_PROCESSOR_0);
}

TEST_F(RunStatusChangeTest, AFailedStatusTellsNoChange) {
  const Notification smmBreak = {rsHalted, hrBp, VESKSIM_DEFAULT_RIP, 0, 0};
  VeskSim_TriggerBreakCondition(1, "smmentry", "SMM");
  WaitForEvents();
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  ASSERT_EQ(callback_.notifications, std::vector<Notification>{smmBreak});

  // The status cannot be had: nothing is told, and the debugger's question is answered with what
  // it was told last.
  trackers_->RefuseStates(true);
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(AskRunStatus(Server()), smmBreak);
  EXPECT_EQ(callback_.notifications.size(), 1u);

  // Nor is the same stop told again once the status answers.
  trackers_->RefuseStates(false);
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(AskRunStatus(Server()), smmBreak);
  EXPECT_EQ(callback_.notifications.size(), 1u);
}

TEST_F(RunStatusChangeTest, TheStopAfterAResetIsToldAlsoWhenItEqualsTheOneBefore) {
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  ASSERT_EQ(callback_.notifications, std::vector<Notification>{HALTED_ON_PROCESSOR_0});
  ASSERT_EQ(Server()->Reboot(), S_OK);
  WaitForEvents();
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(callback_.notifications,
            (std::vector<Notification>{HALTED_ON_PROCESSOR_0, HALTED_ON_PROCESSOR_0}));
}

}  // namespace
}  // namespace exdi_test
