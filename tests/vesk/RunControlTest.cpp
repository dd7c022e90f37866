/*
 * Checks that requests to run, halt, step, reset and power cycle reach the right library entry
 * with the right id, and that they wait for the operation through one Flush. The run and halt
 * tests share one table of rows, so a slot, its call text and the method that uses it are stated
 * once. Thread trackers decide whether a run control request may go out at all: an unreachable one
 * refuses it, while a busy one delays it. Step mode and platform control are built without a
 * thread list.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/ServiceSimFixture.h"
#include "vesk/PlatformControl.h"
#include "vesk/RunControl.h"
#include "vesk/RunControlConfiguration.h"

namespace {

using exdivesk::test::ScriptedThreads;
using exdivesk::test::ServiceSimFixture;
using KOLTVESK::PlatformControl;
using KOLTVESK::RunControl;
using KOLTVESK::RunControlConfiguration;

// Builds the run control on the fixture's thread list, so a tracker that a test makes busy or
// unreachable is the one the object asks.
class RunControlTest : public ServiceSimFixture {
 protected:
  void SetUp() override {
    ServiceSimFixture::SetUp();
    runControl = std::make_shared<RunControl>(veskApi, receipts, threads->List());
  }

  std::shared_ptr<RunControl> runControl;
};

// One run or halt operation. The slot also tells what the id means: a domain from 8 up, a thread
// below.
struct RunRow {
  const char* name;
  std::uint32_t slot;
  const char* callText;
  // Takes the object as a parameter, so the same row can also be applied to one built on an empty
  // thread list.
  std::function<void(RunControl&, std::uint32_t)> call;
};

const RunRow kRunRows[] = {
    {"Go", 1, "InnerPtr()->Go(threadId, &rcpt.Handle)",
     [](RunControl& r, std::uint32_t id) { r.Go(id); }},
    {"GoAllInDomain", 9, "InnerPtr()->GoAllInDomain(domainId, &rcpt.Handle)",
     [](RunControl& r, std::uint32_t id) { r.GoAllInDomain(id); }},
    {"Halt", 0, "InnerPtr()->Halt(threadId, &rcpt.Handle)",
     [](RunControl& r, std::uint32_t id) { r.Halt(id); }},
    {"HaltAllInDomain", 8, "InnerPtr()->HaltAllInDomain(domainId, &rcpt.Handle)",
     [](RunControl& r, std::uint32_t id) { r.HaltAllInDomain(id); }},
};

TEST_F(RunControlTest, GoingAndHaltingCallTheirEntryAndWaitForIt) {
  for (const RunRow& row : kRunRows) {
    SCOPED_TRACE(row.name);
    VeskSim_ClearCallLog();
    // Slots 8 and 9 take a domain and slots 0 and 1 a thread. Sending the matching id lets the
    // deviceId check below notice a mix-up.
    const bool domain = row.slot >= 8;
    row.call(*runControl, domain ? targetDomain : haltedThread);
    const auto calls = CallsOf(VESK_SERVICE_RUNCONTROL, row.slot);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].deviceId, domain ? targetDomain : haltedThread);
    EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 3).size(), 1u);  // Flush
  }
  // Going does not ask whether any thread is halted: the list's running thread goes too.
  runControl->Go(runningThread);
}

TEST_F(RunControlTest, GoingAndHaltingRequireEveryTrackerToAnswer) {
  // The silent tracker belongs to another thread than the one the calls name, so the refusal shows
  // that the whole list is asked.
  threads->Tracker(runningThread).SetAccessible(false);
  // An empty list must be refused too. A plain loop over the trackers would find none that fails
  // and let the call through.
  const auto emptyList = std::make_shared<KOLTVESK::StateManagerList>();
  RunControl withoutThreads(veskApi, receipts, emptyList);
  for (const RunRow& row : kRunRows) {
    SCOPED_TRACE(row.name);
    // The halted thread's id is passed to the domain rows as well. That is enough here, since the
    // refusal comes before the id reaches the library.
    ExpectRefusedWithoutLibraryCall([&] { row.call(*runControl, haltedThread); }, 35);
    ExpectRefusedWithoutLibraryCall([&] { row.call(withoutThreads, haltedThread); }, 35);
  }
}

// Right after a run or a halt the trackers are busy with its events for a moment.
TEST_F(RunControlTest, GoingAndHaltingWaitForATrackerBusyWithAnEvent) {
  for (const RunRow& row : kRunRows) {
    SCOPED_TRACE(row.name);
    VeskSim_ClearCallLog();
    // The tracker leaves three questions unanswered and then recovers. The operation has to ask
    // again instead of failing with the 35 of an unreachable tracker.
    threads->Tracker(runningThread).SetBusyForQuestions(3);
    row.call(*runControl, row.slot >= 8 ? targetDomain : haltedThread);
    // Repeated questions must not repeat the operation: the library entry is called once.
    EXPECT_EQ(CallsOf(VESK_SERVICE_RUNCONTROL, row.slot).size(), 1u);
  }
}

// Flag 1 becomes step type 2. Flags 0, 2 and 3 become type 1, and the next test shows that 4 is
// refused.
TEST_F(RunControlTest, StepFlagsMapToTheLibrarysStepTypes) {
  struct Row {
    std::uint32_t flag;
    std::uint32_t stepType;
  };
  for (const Row row : {Row{0, 1}, Row{1, 2}, Row{2, 1}, Row{3, 1}}) {
    SCOPED_TRACE(row.flag);
    VeskSim_ClearCallLog();
    // A repeat count of 3 must arrive as one library call that carries the 3, not as three calls.
    runControl->Step(haltedThread, 3, row.flag);
    const auto steps = CallsOf(VESK_SERVICE_RUNCONTROL, 7);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].deviceId, haltedThread);
    EXPECT_EQ(steps[0].args[0], row.stepType);
    EXPECT_EQ(steps[0].args[1], 3u);                                  // repeat count
    EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 3).size(), 1u);  // Flush
  }
}

TEST_F(RunControlTest, StepRefusals) {
  // The flag is tested before the thread is looked up.
  ExpectRefusedWithoutLibraryCall([&] { runControl->Step(kUnknownDevice, 1, 4); }, 39,
                                  "Unknown step flag");
  // With a valid flag the same unknown thread now fails on its own account, with 56 instead of 39.
  ExpectRefusedWithoutLibraryCall([&] { runControl->Step(kUnknownDevice, 1, 0); }, 56);
  // Every tracker answers, but the stepped thread runs.
  ExpectRefusedWithoutLibraryCall([&] { runControl->Step(runningThread, 1, 0); }, 36);
  // Stepping does not ask whether every tracker answers.
  threads->Tracker(runningThread).SetAccessible(false);
  // Must not throw: in this state Go and Halt are refused with 35, while a step depends on its own
  // thread.
  runControl->Step(haltedThread, 1, 0);
}

TEST_F(RunControlTest, LibraryFailuresCarryTheMappedCodeAndTheLibrarysMessage) {
  for (const RunRow& row : kRunRows) {
    SCOPED_TRACE(row.name);
    const std::uint32_t rule = VeskSim_FailAlways(VESK_SERVICE_RUNCONTROL, row.slot,
                                                  VESK_E_DEVICE_RUNNING, "already running");
    // The library's device-running error maps to 36, the code this object also throws itself when
    // asked to step a running thread.
    ExpectLibraryFailure([&] { row.call(*runControl, haltedThread); }, 36, "already running",
                         row.callText);
    VeskSim_RemoveRule(rule);
  }
  // Step is not in the table because it takes a repeat count and a flag, so its failure is checked
  // separately.
  VeskSim_FailAlways(VESK_SERVICE_RUNCONTROL, 7, VESK_E_INVALID_STATE, "cannot step");
  ExpectLibraryFailure([&] { runControl->Step(haltedThread, 1, 1); }, 54, "cannot step",
                       "InnerPtr()->Step(did, steptype, Repeat, &rcpt.Handle)");
}

using RunControlConfigurationTest = ServiceSimFixture;

TEST_F(RunControlConfigurationTest, SetsAndReadsTheStepModeOfACoreGroup) {
  RunControlConfiguration configuration(veskApi, receipts);
  configuration.SetStepMode(coreGroup, 0);
  // Starts at a value that is never set here, so a GetStepMode that leaves its output alone cannot
  // pass.
  std::uint32_t mode = 7;
  configuration.GetStepMode(coreGroup, &mode);
  EXPECT_EQ(mode, 0u);
  // A second, different mode rules out a getter that answers with a constant.
  configuration.SetStepMode(coreGroup, 1);
  configuration.GetStepMode(coreGroup, &mode);
  EXPECT_EQ(mode, 1u);

  // Added after the successful calls, because these rules make both entries fail from here on.
  VeskSim_FailAlways(VESK_SERVICE_RUNCONTROLCONFIGURATION, 0, VESK_E_INVALID_DEVICE, "no group");
  VeskSim_FailAlways(VESK_SERVICE_RUNCONTROLCONFIGURATION, 1, VESK_E_INVALID_DEVICE, "no group");
  ExpectLibraryFailure([&] { configuration.GetStepMode(coreGroup, &mode); }, 34, "no group",
                       "InnerPtr()->GetStepMode(coreGroupId, stepMode)");
  ExpectLibraryFailure([&] { configuration.SetStepMode(coreGroup, 1); }, 34, "no group",
                       "InnerPtr()->SetStepMode(coreGroupId, stepMode)");
}

using PlatformControlTest = ServiceSimFixture;

TEST_F(PlatformControlTest, ResetsAndPowerCyclesTheWholePlatformAndWaits) {
  PlatformControl platform(veskApi, receipts);
  // Pairs each platform operation with its slot and its call text. The successful and the failing
  // run of a row use the same call.
  struct Row {
    const char* name;
    std::uint32_t slot;
    const char* callText;
    std::function<void()> call;
  };
  const Row rows[] = {
      {"reset", 2, "InnerPtr()->ResetTarget(VESK_INVALID_DEVICE_ID, &rcpt.Handle)",
       [&] { platform.ResetTarget(); }},
      {"power cycle", 0, "InnerPtr()->PowerCycleTarget(VESK_INVALID_DEVICE_ID, &rcpt.Handle)",
       [&] { platform.PowerCycleTarget(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VeskSim_ClearCallLog();
    row.call();
    const auto calls = CallsOf(VESK_SERVICE_PLATFORMCONTROL, row.slot);
    ASSERT_EQ(calls.size(), 1u);
    // The invalid device id is passed on purpose: with it the request concerns the whole platform,
    // not one device.
    EXPECT_EQ(calls[0].deviceId, VESK_INVALID_DEVICE_ID);
    EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 3).size(), 1u);  // Flush

    // The same operation is repeated under a failing rule. The count above was taken before, so
    // the second call does not disturb it.
    const std::uint32_t rule = VeskSim_FailAlways(VESK_SERVICE_PLATFORMCONTROL, row.slot,
                                                  VESK_E_NOT_SUPPORTED, "not on this board");
    ExpectLibraryFailure(row.call, 31, "not on this board", row.callText);
    VeskSim_RemoveRule(rule);
  }
}

}  // namespace
