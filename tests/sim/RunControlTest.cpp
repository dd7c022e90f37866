#include "tests/sim/EventRecorder.h"
#include "tests/sim/SimTestFixture.h"

namespace {

class RunControl : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
    run = Fetch<Service_RunControl>(VESK_SERVICE_RUNCONTROL);
    platform = Fetch<Service_PlatformControl>(VESK_SERVICE_PLATFORMCONTROL);
    stepMode = Fetch<Service_RunControlConfiguration>(VESK_SERVICE_RUNCONTROLCONFIGURATION);
    receipts = Fetch<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
    recorder.SubscribeAll();
  }
  void TearDown() override {
    // The subscription carries the recorder's address, so it has to end before this fixture is
    // destroyed.
    recorder.UnsubscribeAll();
    EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
    SimTest::TearDown();
  }

  // Runs one operation that answers with a receipt, flushes and destroys it.
  template <typename Op>
  VESK_ERROR Do(Op op) {
    VESK_RECEIPT receipt = 0;
    const VESK_ERROR error = op(&receipt);
    if (error == 0) {
      EXPECT_EQ(receipts->Flush(receipt), 0u);
      EXPECT_EQ(receipts->Destroy(receipt), 0u);
    }
    return error;
  }

  int32_t Status(uint32_t did) {
    // No status used in these tests has this value, so a call that succeeds without writing a
    // status is noticed.
    int32_t status = -7;
    EXPECT_EQ(run->GetRunStatus(did, &status), 0u);
    return status;
  }

  std::vector<SeenEvent> Settle() {
    // Events may arrive after the operation has returned, and reading the recorder too early would
    // miss some.
    EXPECT_EQ(VeskSim_WaitForEventQuiescence(2000), 1u);
    return recorder.Events();
  }

  const Service_RunControl* run = nullptr;
  const Service_PlatformControl* platform = nullptr;
  const Service_RunControlConfiguration* stepMode = nullptr;
  const Service_OperationReceipt* receipts = nullptr;
  EventRecorder recorder;
};

TEST_F(RunControl, GoAndHaltChangeTheStateAndPostEvents) {
  EXPECT_EQ(Status(1), VESK_RUNSTATUS_HALTED);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->Go(1, r); }), 0u);
  EXPECT_EQ(Status(1), VESK_RUNSTATUS_RUNNING);
  // This text comes back as text2 of the halt event below.
  VeskSim_SetHaltBreakType("HLT");
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->Halt(1, r); }), 0u);
  const auto events = Settle();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, VESK_RunControlEvent_Type_Go);
  EXPECT_EQ(events[0].did, 1u);
  EXPECT_EQ(events[0].user, reinterpret_cast<uint64_t>(&recorder));
  EXPECT_EQ(events[1].type, VESK_RunControlEvent_Type_Halt);
  EXPECT_EQ(events[1].text2, "HLT");
  EXPECT_EQ(Do([&](VESK_RECEIPT* r) { return run->Go(77, r); }), VESK_E_INVALID_DEVICE);
}

// With the setting, only a thread that a halt stops is told of it: halting a halted thread, a
// domain of which one thread runs, or the others of a hit posts nothing for the halted ones.
TEST_F(RunControl, HaltEventsOnlyForTheThreadsAHaltStopped) {
  VeskSim_SetHaltEventsOnlyForStoppedThreads(1);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->Halt(2, r); }), 0u);
  EXPECT_TRUE(Settle().empty());

  VeskSim_SetHalted(3, 0);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->HaltAllInDomain(VESKSIM_DEFAULT_DOMAIN, r); }),
            0u);
  auto events = Settle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, VESK_RunControlEvent_Type_Halt);
  EXPECT_EQ(events[0].did, 3u);
  EXPECT_EQ(VeskSim_IsHalted(3), 1u);

  recorder.Clear();
  VeskSim_SetHitHaltsOthers(1);
  VeskSim_SetHalted(4, 0);
  ASSERT_EQ(VeskSim_HitBreakpoint(1, 0x77), 1u);
  events = Settle();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, VESK_RunControlEvent_Type_BreakpointHit);
  EXPECT_EQ(events[0].did, 1u);
  EXPECT_EQ(events[1].type, VESK_RunControlEvent_Type_Halt);
  EXPECT_EQ(events[1].did, 4u);

  // Off again: every halted thread gets its event, as by default.
  recorder.Clear();
  VeskSim_SetHaltEventsOnlyForStoppedThreads(0);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->Halt(2, r); }), 0u);
  EXPECT_EQ(Settle().size(), 1u);
}

TEST_F(RunControl, DomainWideGoPerThreadOrPerCoreGroup) {
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->GoAllInDomain(VESKSIM_DEFAULT_DOMAIN, r); }), 0u);
  auto events = Settle();
  ASSERT_EQ(events.size(), 4u);
  // One event for each thread, in ascending order of device id.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(events[i].did, i + 1);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->HaltAllInDomain(VESKSIM_DEFAULT_DOMAIN, r); }),
            0u);
  EXPECT_EQ(VeskSim_IsHalted(4), 1u);
  // Four Go events from before plus four for the halt, since nothing was cleared.
  EXPECT_EQ(Settle().size(), 8u);

  recorder.Clear();
  // The whole group is now announced by a single event under the group's id, though the single
  // threads still start running, as thread 3 shows.
  VeskSim_SetGoAllAsCoreGroup(1);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->GoAllInDomain(VESKSIM_DEFAULT_DOMAIN, r); }), 0u);
  events = Settle();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].did, VESKSIM_DEFAULT_CORE_GROUP);
  EXPECT_EQ(VeskSim_IsHalted(3), 0u);
}

TEST_F(RunControl, StepWithStepModes) {
  // Each step moves the instruction pointer by 3, which the check on rip relies on.
  VeskSim_SetStepAdvance(3);
  uint32_t mode = 9;
  ASSERT_EQ(stepMode->GetStepMode(VESKSIM_DEFAULT_CORE_GROUP, &mode), 0u);
  EXPECT_EQ(mode, 1u);
  // Mode 1: the other threads of the core group run and halt with the stepped one.
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->Step(2, VESK_STEP_INTO, 1, r); }), 0u);
  auto events = Settle();
  // The stepped thread leads: entry 0 is its Go and entry 4 its Break. The Halt events of the
  // other threads follow from entry 5.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].type, VESK_RunControlEvent_Type_Go);
  EXPECT_EQ(events[0].did, 2u);
  EXPECT_EQ(events[4].type, VESK_RunControlEvent_Type_Break);
  EXPECT_EQ(events[4].did, 2u);
  EXPECT_EQ(events[4].text2, "Single-Step");
  EXPECT_EQ(events[5].type, VESK_RunControlEvent_Type_Halt);
  uint64_t rip = 0;
  VeskSim_GetRegister(2, "rip", &rip);
  EXPECT_EQ(rip, VESKSIM_DEFAULT_RIP + 3);

  recorder.Clear();
  ASSERT_EQ(stepMode->SetStepMode(VESKSIM_DEFAULT_CORE_GROUP, 0), 0u);
  EXPECT_EQ(VeskSim_GetStepMode(VESKSIM_DEFAULT_CORE_GROUP), 0u);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->Step(2, VESK_STEP_OVER, 1, r); }), 0u);
  events = Settle();
  // In mode 0 the other threads stay halted, so only the stepped thread posts its start and its
  // stop.
  ASSERT_EQ(events.size(), 2u);

  EXPECT_EQ(stepMode->GetStepMode(0x999, &mode), VESK_E_INVALID_DEVICE);
  // A running thread cannot be stepped.
  VeskSim_SetHalted(1, 0);
  EXPECT_EQ(Do([&](VESK_RECEIPT* r) { return run->Step(1, VESK_STEP_INTO, 1, r); }),
            VESK_E_DEVICE_RUNNING);
}

TEST_F(RunControl, RunStatusOverridesAndHooks) {
  for (int32_t value : {2, 3, 4, 5, -1}) {
    // The override replaces the thread's real state until it is cleared, and even -1 is passed
    // through unchanged.
    VeskSim_SetRunStatus(3, value);
    EXPECT_EQ(Status(3), value);
  }
  VeskSim_ClearRunStatus(3);
  EXPECT_EQ(Status(3), VESK_RUNSTATUS_HALTED);
  VeskSim_FailOnce(VESK_SERVICE_RUNCONTROL, 4, VESK_E_TIMEOUT, nullptr);
  int32_t status = 0;
  EXPECT_EQ(run->GetRunStatus(3, &status), VESK_E_TIMEOUT);
}

TEST_F(RunControl, ResetPostsStartedThenEnded) {
  // Keeps the reset open after its Started event until VeskSim_EndReset. In between, asking for
  // the run status is an error.
  VeskSim_SetHoldReset(1);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return platform->ResetTarget(VESK_INVALID_DEVICE_ID, r); }),
            0u);
  int32_t status = 0;
  EXPECT_EQ(run->GetRunStatus(1, &status), VESK_E_INVALID_STATE);
  // Has to be set before the reset ends, because it decides whether the threads come out running
  // or halted.
  VeskSim_SetResetEndsHalted(0);
  VeskSim_EndReset();
  EXPECT_EQ(Status(1), VESK_RUNSTATUS_RUNNING);
  const auto events = Settle();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, 0u);
  EXPECT_EQ(events[0].type, VESK_TargetEvent_Type_Reset);
  EXPECT_EQ(events[0].text1, "Started");
  EXPECT_EQ(events[0].dids, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(events[1].text1, "Ended");
  // A reset applies to the whole target, so naming a single thread is refused.
  EXPECT_EQ(Do([&](VESK_RECEIPT* r) { return platform->ResetTarget(1, r); }),
            VESK_E_INVALID_DEVICE);
}

TEST_F(RunControl, PowerCycleAndTheStatusWhileOff) {
  VeskSim_SetHoldPowerOff(1);
  ASSERT_EQ(
      Do([&](VESK_RECEIPT* r) { return platform->PowerCycleTarget(VESK_INVALID_DEVICE_ID, r); }),
      0u);
  // By default the status call succeeds while the power is off and reports that no status is
  // available; the switch below turns that into an error.
  EXPECT_EQ(Status(2), VESK_RUNSTATUS_NOT_SUPPORTED);
  VeskSim_SetRunStatusFailsWhileOff(1);
  int32_t status = 0;
  EXPECT_EQ(run->GetRunStatus(2, &status), VESK_E_INVALID_STATE);
  VeskSim_PowerOn();
  EXPECT_EQ(Status(2), VESK_RUNSTATUS_HALTED);
  const auto events = Settle();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, VESK_TargetEvent_Type_Power);
  EXPECT_EQ(events[0].text1, "Off");
  EXPECT_EQ(events[1].text1, "On");
}

TEST_F(RunControl, AutomaticEventsCanBeTurnedOff) {
  VeskSim_SetAutoEvents(0);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return run->Go(1, r); }), 0u);
  ASSERT_EQ(Do([&](VESK_RECEIPT* r) { return platform->ResetTarget(VESK_INVALID_DEVICE_ID, r); }),
            0u);
  // Both operations succeeded, so the empty list shows that only the events were suppressed.
  EXPECT_TRUE(Settle().empty());
}

}  // namespace
