// The state tracker against the simulated target: population, every kind of event, roll-back
// of an interrupted step, and the bounded answers while the worker is stuck in the library.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "state/StateManagerCreator.h"
#include "state/StateManagerList.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/state/TrackerTestSupport.h"
#include "tests/support/HeldLibraryCall.h"
#include "vesk/BitDataService.h"
#include "vesk/BreakpointService.h"
#include "vesk/MemoryService.h"
#include "vesk/OperationReceipt.h"

namespace KOLTVESK::tracking_test {
namespace {

constexpr std::uint32_t kThread = 1;
constexpr std::uint16_t kDefaultCs = 0x10;
constexpr std::chrono::seconds kBound(20);

class StateManagerTest : public ::testing::Test {
 protected:
  // Blocks every later library call of the named register on the thread.
  static std::uint32_t GateRegisterRead(const char* name) {
    VeskSim_Rule rule;
    VeskSim_InitRule(&rule, VESK_SERVICE_REGISTER, 4);
    rule.match = VESKSIM_MATCH_DEVICE | VESKSIM_MATCH_TEXT;
    rule.deviceId = kThread;
    std::snprintf(rule.text, sizeof(rule.text), "%s", name);
    rule.action = VESKSIM_ACTION_GATE;
    return VeskSim_AddRule(&rule);
  }

  static ThreadState AwaitText(TrackedThread& thread, ThreadRunState runState,
                               std::string_view text) {
    return AwaitState(*thread.manager,
                      [&](const ThreadState& state) { return Is(state, runState, text); });
  }

  SimulatedTarget target;
};

TEST_F(StateManagerTest, FirstPopulationReadsNameTypeAndRunStatus) {
  VeskSim_SetDeviceProperty(kThread, "DeviceType", "MOR");
  TrackedThread thread(target.api, kThread, 3);

  ThreadState state;
  thread.manager->GetThreadState(true, &state);
  EXPECT_TRUE(state.populated);
  EXPECT_FALSE(state.initializationFailed);
  EXPECT_TRUE(state.changed);
  EXPECT_EQ(state.did, kThread);
  EXPECT_EQ(state.threadIndex, 3u);
  EXPECT_EQ(state.threadInfo.threadIndex, 3u);
  EXPECT_EQ(state.Name(), "Thread 1");
  EXPECT_EQ(state.deviceType, "MOR");
  EXPECT_EQ(state.processorType, 11u);
  EXPECT_EQ(state.coreClass, 2u);
  EXPECT_TRUE(state.is64Bit);
  EXPECT_TRUE(state.powered);
  EXPECT_TRUE(Is(state, ThreadRunState::Stopped, "stopped"));
  EXPECT_EQ(state.threadInfo.pc.kind, KOLT_ADDR_SEGMENT_OFFSET);
  EXPECT_EQ(state.threadInfo.pc.segment, kDefaultCs);
  EXPECT_EQ(state.threadInfo.pc.offset, VESKSIM_DEFAULT_RIP);
  EXPECT_EQ(state.threadInfo.pcValid, KOLT_OK);
  EXPECT_EQ(state.threadInfo.executionMode, EXECUTION_MODE_64BIT);
  EXPECT_TRUE(thread.manager->IsHalted());
  EXPECT_TRUE(thread.manager->IsAccessible());
  EXPECT_FALSE(thread.manager->IsRunning());

  thread.manager->GetThreadState(true, &state);
  EXPECT_FALSE(state.changed) << "the first read asked for the changed flag to be cleared";
}

TEST_F(StateManagerTest, ATrackerJustMadeAnswersAtOnce) {
  // The worker starts while the constructor returns; the predicates must not catch it between
  // its start and its first wait.
  for (int round = 0; round < 100; ++round) {
    TrackedThread thread(target.api, kThread, 0);
    ASSERT_TRUE(thread.manager->IsHalted()) << "round " << round;
    ASSERT_TRUE(thread.manager->IsAccessible()) << "round " << round;
  }
}

TEST_F(StateManagerTest, FailedPopulationIsRetriedWithTheNextEventWhichIsThenApplied) {
  VeskSim_FailOnce(VESK_SERVICE_DEVICE, 17, VESK_E_INVALID_DEVICE, "no such device");
  TrackedThread thread(target.api, kThread);

  ThreadState state;
  thread.manager->GetThreadState(false, &state);
  EXPECT_FALSE(state.populated);
  EXPECT_TRUE(state.initializationFailed);
  EXPECT_EQ(state.runState, ThreadRunState::NotResponding);
  EXPECT_FALSE(thread.manager->IsAccessible());

  thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
  state = AwaitText(thread, ThreadRunState::Running, "running");
  EXPECT_TRUE(Is(state, ThreadRunState::Running, "running"));
  EXPECT_TRUE(state.populated);
  EXPECT_FALSE(state.initializationFailed);
  EXPECT_EQ(state.Name(), "Thread 1");
}

struct HaltCase {
  TargetEventKind kind;
  const char* breakType;
  const char* breakName;
  std::uint32_t breakCause;
  const char* stateText;
};

TEST_F(StateManagerTest, HaltAndBreakEventsStopTheThreadWithPcModeAndCause) {
  const HaltCase cases[] = {
      {TargetEventKind::Halt, "", "ignored", KOLT_BREAK_NONE, "stopped"},
      {TargetEventKind::Halt, "HLT", "", KOLT_BREAK_HLT, "HLT"},
      {TargetEventKind::Halt, "hlt", "", KOLT_BREAK_NONE, "hlt"},
      {TargetEventKind::Break, "", "Single-Step", KOLT_BREAK_SINGLE_STEP, "Single-Step"},
      {TargetEventKind::Break, "step", "SmmEntry", KOLT_BREAK_SINGLE_STEP, "step"},
      {TargetEventKind::Break, "VMEXIT", "", KOLT_BREAK_PM_REDIRECTION, "VMEXIT"},
      {TargetEventKind::Break, "SmmEntry", "", KOLT_BREAK_PM_REDIRECTION, "SmmEntry"},
      {TargetEventKind::Break, "", "machinecheck", KOLT_BREAK_PM_REDIRECTION, "machinecheck"},
      {TargetEventKind::Break, "Shutdown", "", KOLT_BREAK_PM_REDIRECTION, "Shutdown"},
      {TargetEventKind::Break, "Reset", "", KOLT_BREAK_NONE, "Reset"},
  };
  TrackedThread thread(target.api, kThread);
  std::uint64_t rip = VESKSIM_DEFAULT_RIP;
  for (const HaltCase& c : cases) {
    SCOPED_TRACE(c.stateText);
    thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
    AwaitText(thread, ThreadRunState::Running, "running");
    rip += 0x10;
    ASSERT_EQ(VeskSim_SetRegister(kThread, "rip", rip), 1u);

    thread.manager->SignalNewEvent(Event(c.kind, c.breakType, c.breakName));
    const ThreadState state = AwaitState(*thread.manager, [&](const ThreadState& s) {
      return Is(s, ThreadRunState::Stopped, c.stateText) && s.threadInfo.pc.offset == rip;
    });
    EXPECT_TRUE(Is(state, ThreadRunState::Stopped, c.stateText));
    EXPECT_EQ(state.threadInfo.breakCause, c.breakCause);
    EXPECT_EQ(state.threadInfo.pc.offset, rip);
    EXPECT_EQ(state.threadInfo.pc.segment, kDefaultCs);
    EXPECT_EQ(state.threadInfo.pcValid, KOLT_OK);
    EXPECT_EQ(state.threadInfo.executionMode, EXECUTION_MODE_64BIT);
  }
}

TEST_F(StateManagerTest, GoClearsPcAndCauseWithoutAskingTheTarget) {
  TrackedThread thread(target.api, kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt, "HLT"));
  AwaitText(thread, ThreadRunState::Stopped, "HLT");
  const VESK_UINT64 callsBefore = VeskSim_CallCount();

  thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
  const ThreadState state = AwaitText(thread, ThreadRunState::Running, "running");
  EXPECT_TRUE(Is(state, ThreadRunState::Running, "running"));
  EXPECT_EQ(state.threadInfo.pcValid, 0u);
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_NONE);
  EXPECT_EQ(state.threadInfo.pc.offset, 0u);
  EXPECT_EQ(state.threadInfo.pc.segment, 0u);
  EXPECT_EQ(state.threadInfo.executionMode, EXECUTION_MODE_64BIT) << "kept from the halt";
  EXPECT_EQ(VeskSim_CallCount(), callsBefore);
  EXPECT_TRUE(thread.manager->IsRunning());
  EXPECT_FALSE(thread.manager->IsHalted());
}

// A breakpoint manager over the simulator, with the tracker in the list it checks. The list and
// the tracker hold each other through the target access; Clear ends the cycle.
class BreakpointHitTest : public StateManagerTest {
 protected:
  BreakpointHitTest()
      : list(std::make_shared<StateManagerList>()),
        breakpoints(std::make_shared<BreakpointManager>(
            std::make_shared<MemoryService>(target.api,
                                            std::make_shared<OperationReceipt>(target.api),
                                            std::make_shared<BitDataService>(target.api), list),
            std::make_shared<BreakpointService>(target.api, list), list)),
        thread(target.api, kThread, 0, breakpoints) {
    list->SetStateManagers({{kThread, thread.manager}});
  }
  ~BreakpointHitTest() override { list->Clear(); }

  // Sets the breakpoint and answers its KOLT id and the library id of its breakpoint on the
  // thread.
  std::pair<std::uint32_t, std::uint32_t> Set(const kolt_s_bpdesc& description) {
    std::uint32_t koltId = BreakpointManager::kNoBreakpointId;
    kolt_s_bpinfo info{};
    breakpoints->SetBreakpoint(kThread, &description, &koltId, &info);
    return {koltId, breakpoints->GetDeviceBreakpoints(koltId).at(kThread)};
  }

  std::shared_ptr<StateManagerList> list;
  std::shared_ptr<BreakpointManager> breakpoints;
  TrackedThread thread;
};

TEST_F(BreakpointHitTest, HitOfACodeOrDataBreakpointGivesItsCauseAndKoltId) {
  KoltLogCapture log;
  kolt_s_bpdesc code{};
  code.BpKind = KOLT_BP_CODE;
  code.address.kind = KOLT_ADDR_LINEAR;
  code.address.offset = VESKSIM_DEFAULT_RIP + 0x100;
  code.flags = KOLT_BPFLAG_SOFTWARE;
  kolt_s_bpdesc data{};
  data.BpKind = KOLT_BP_DATA;
  data.dataAddress.offset = 0x500000;
  data.dataSize = 4;
  data.accessMode = 2;
  data.flags = KOLT_BPFLAG_HARDWARE;
  const auto [codeKoltId, codeLibraryId] = Set(code);
  const auto [dataKoltId, dataLibraryId] = Set(data);
  ASSERT_NE(codeKoltId, dataKoltId);

  const struct {
    std::uint32_t libraryId, koltId, cause;
  } hits[] = {{codeLibraryId, codeKoltId, KOLT_BREAK_BREAKPOINT},
              {dataLibraryId, dataKoltId, KOLT_BREAK_WATCHPOINT}};
  for (const auto& hit : hits) {
    thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
    AwaitText(thread, ThreadRunState::Running, "running");
    thread.manager->SignalNewEvent(Event(TargetEventKind::BreakpointHit, "", "", hit.libraryId));
    const ThreadState state = AwaitText(thread, ThreadRunState::Stopped, "breakpoint hit");
    EXPECT_TRUE(Is(state, ThreadRunState::Stopped, "breakpoint hit"));
    EXPECT_EQ(state.threadInfo.breakCause, hit.cause);
    EXPECT_EQ(state.koltBreakpointId, hit.koltId);
    EXPECT_EQ(state.threadInfo.pcValid, KOLT_OK);
  }
  // The worker may write its line after the state it committed is seen: join it first.
  list->Clear();
  thread.manager.reset();
  const std::string contents = log.Contents();
  for (const auto& [text, id] : {std::pair{"breakpoint", codeKoltId}, {"watchpoint", dataKoltId}}) {
    std::ostringstream expected;  // lower-case hexadecimal, 0 without the prefix
    expected << ": INFO: Hit a " << text
             << " on DID: 1, YORB Breakpoint Id: " << (id == 0 ? "" : "0x") << std::hex << id
             << "\n";
    EXPECT_NE(contents.find(expected.str()), std::string::npos) << expected.str() << contents;
  }
}

// The rest of the target is halted after the thread stopped on its breakpoint: the halt that
// reaches the stopped thread too does not hide why it stopped; after a run it counts again.
TEST_F(BreakpointHitTest, AHaltOfAThreadStoppedAtABreakpointKeepsItsCause) {
  kolt_s_bpdesc code{};
  code.BpKind = KOLT_BP_CODE;
  code.address.kind = KOLT_ADDR_LINEAR;
  code.address.offset = VESKSIM_DEFAULT_RIP;
  code.flags = KOLT_BPFLAG_SOFTWARE;
  const auto [koltId, libraryId] = Set(code);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
  AwaitText(thread, ThreadRunState::Running, "running");
  thread.manager->SignalNewEvent(Event(TargetEventKind::BreakpointHit, "", "", libraryId));
  AwaitText(thread, ThreadRunState::Stopped, "breakpoint hit");

  // The halt reads the pc anew: a value of its own shows that it was processed.
  const std::uint64_t rip = VESKSIM_DEFAULT_RIP + 0x20;
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rip", rip), 1u);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt));
  ThreadState state = AwaitState(*thread.manager, [&](const ThreadState& s) {
    return s.runState == ThreadRunState::Stopped && s.threadInfo.pc.offset == rip;
  });
  EXPECT_EQ(state.threadInfo.pc.offset, rip);
  EXPECT_TRUE(Is(state, ThreadRunState::Stopped, "breakpoint hit"));
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_BREAKPOINT);
  EXPECT_EQ(state.koltBreakpointId, koltId);
  EXPECT_EQ(state.threadInfo.pcValid, KOLT_OK);

  thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
  AwaitText(thread, ThreadRunState::Running, "running");
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt));
  state = AwaitText(thread, ThreadRunState::Stopped, "stopped");
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_NONE);
}

TEST_F(BreakpointHitTest, FailedBreakpointQueryLeavesTheThreadNotRespondingAtItsLastCommit) {
  const std::uint64_t rip = VESKSIM_DEFAULT_RIP + 0x40;
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rip", rip), 1u);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt, "HLT"));
  AwaitText(thread, ThreadRunState::Stopped, "HLT");
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rip", rip + 0x40), 1u);
  VeskSim_FailOnce(VESK_SERVICE_BREAKPOINT_INFORMATION, 2, VESK_E_BREAKPOINT_UNKNOWN_ID,
                   "unknown breakpoint");

  thread.manager->SignalNewEvent(Event(TargetEventKind::BreakpointHit, "", "", 0x4242));
  // An answer that gave up waiting would read break cause 0; this one is the rolled-back record.
  const ThreadState state = AwaitState(*thread.manager, [&](const ThreadState& s) {
    return s.runState == ThreadRunState::NotResponding && s.threadInfo.breakCause == KOLT_BREAK_HLT;
  });
  EXPECT_EQ(state.runState, ThreadRunState::NotResponding);
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_HLT);
  EXPECT_EQ(state.threadInfo.pc.offset, rip) << "the pc read during the failed halt is undone";
  EXPECT_EQ(state.StateText(), "HLT");
  EXPECT_TRUE(state.changed);
}

TEST_F(StateManagerTest, PowerOffAndOnMakeTheThreadUnavailableThenAskItsRunStatus) {
  TrackedThread thread(target.api, kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::PowerOff));
  ThreadState state = AwaitText(thread, ThreadRunState::NotResponding, "powered off");
  EXPECT_TRUE(Is(state, ThreadRunState::NotResponding, "powered off"));
  EXPECT_FALSE(state.powered);
  EXPECT_TRUE(state.wasUnavailable);
  EXPECT_EQ(state.threadInfo.pcValid, 0u);
  EXPECT_FALSE(thread.manager->IsAccessible());
  EXPECT_FALSE(thread.manager->IsHalted());

  VeskSim_SetHalted(kThread, 0);
  thread.manager->SignalNewEvent(Event(TargetEventKind::PowerOn));
  state = AwaitText(thread, ThreadRunState::Running, "running");
  EXPECT_TRUE(Is(state, ThreadRunState::Running, "running")) << "asked because NotResponding";
  EXPECT_TRUE(state.powered);
  EXPECT_TRUE(thread.manager->IsAccessible());
  EXPECT_TRUE(thread.manager->IsRunning());
}

TEST_F(StateManagerTest, ResetStartedAndEndedAskTheThreadOnlyWhenItWasNotResponding) {
  TrackedThread thread(target.api, kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::ResetStarted));
  ThreadState state = AwaitText(thread, ThreadRunState::NotResponding, "resetting");
  EXPECT_TRUE(state.inReset);
  EXPECT_TRUE(state.wasUnavailable);
  EXPECT_FALSE(thread.manager->IsAccessible());

  thread.manager->SignalNewEvent(Event(TargetEventKind::ResetEnded));
  state = AwaitText(thread, ThreadRunState::Stopped, "stopped");
  EXPECT_TRUE(Is(state, ThreadRunState::Stopped, "stopped"));
  EXPECT_FALSE(state.inReset);
  EXPECT_TRUE(thread.manager->IsAccessible());

  // Available and Stopped: a further reset end changes nothing and asks nothing.
  const VESK_UINT64 statusQueries = VeskSim_CountCalls(VESK_SERVICE_RUNCONTROL, 4);
  thread.manager->SignalNewEvent(Event(TargetEventKind::ResetEnded));
  thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
  AwaitText(thread, ThreadRunState::Running, "running");
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_RUNCONTROL, 4), statusQueries);
}

TEST_F(StateManagerTest, ReconfigurationMakesTheThreadUnavailableAndItsEndAsksTheTarget) {
  TrackedThread thread(target.api, kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::ReconfigStarted));
  ThreadState state = AwaitText(thread, ThreadRunState::NotResponding, "reconfiguring");
  EXPECT_TRUE(state.reconfiguring);
  EXPECT_FALSE(thread.manager->IsAccessible());

  VeskSim_SetHalted(kThread, 0);
  thread.manager->SignalNewEvent(Event(TargetEventKind::ReconfigCompleted));
  state = AwaitText(thread, ThreadRunState::Running, "running");
  EXPECT_TRUE(Is(state, ThreadRunState::Running, "running"));
  EXPECT_FALSE(state.reconfiguring);

  // A completed reconfiguration asks even a thread that answered before, and also while the
  // target is still in reset.
  thread.manager->SignalNewEvent(Event(TargetEventKind::ResetStarted));
  AwaitText(thread, ThreadRunState::NotResponding, "resetting");
  VeskSim_SetHalted(kThread, 1);
  thread.manager->SignalNewEvent(Event(TargetEventKind::ReconfigCompleted));
  state = AwaitText(thread, ThreadRunState::Stopped, "stopped");
  EXPECT_TRUE(Is(state, ThreadRunState::Stopped, "stopped"));
  EXPECT_TRUE(state.inReset);
  EXPECT_FALSE(thread.manager->IsAccessible());
}

TEST_F(StateManagerTest, RunStatusNotSupportedLeavesTheThreadNotRespondingWithAWarning) {
  KoltLogCapture log;
  TrackedThread thread(target.api, kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::PowerOff));
  AwaitText(thread, ThreadRunState::NotResponding, "powered off");
  VeskSim_SetRunStatus(kThread, VESK_RUNSTATUS_NOT_SUPPORTED);
  const VESK_UINT64 statusQueries = VeskSim_CountCalls(VESK_SERVICE_RUNCONTROL, 4);
  thread.manager->SignalNewEvent(Event(TargetEventKind::PowerOn));
  // Accessible only once the worker is idle again with the target powered.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!(VeskSim_CountCalls(VESK_SERVICE_RUNCONTROL, 4) > statusQueries &&
           thread.manager->IsAccessible()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(thread.manager->IsAccessible());
  ThreadState state;
  thread.manager->GetThreadState(false, &state);
  EXPECT_TRUE(Is(state, ThreadRunState::NotResponding, "powered off"));
  EXPECT_TRUE(state.powered);
  thread.manager.reset();  // joined: every line is written
  const std::string contents = log.Contents();
  EXPECT_NE(contents.find(": WARNING: Unexpected thread state while checking the thread's run "
                          "status: 1, State: not supported\n"),
            std::string::npos)
      << contents;
}

TEST_F(StateManagerTest, NewerInterruptingEventAbandonsTheStepInProgressAndRollsItBack) {
  KoltLogCapture log;
  TrackedThread thread(target.api, kThread);
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rip", VESKSIM_DEFAULT_RIP + 0x80), 1u);
  // The halt has read the new pc by the time it asks for EFER (its execution mode).
  const std::uint32_t gate = GateRegisterRead("efer");
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt, "HLT"));
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 20000), 1u);

  thread.manager->SignalNewEvent(Event(TargetEventKind::PowerOff));
  VeskSim_ReleaseRule(gate);
  const ThreadState state = AwaitText(thread, ThreadRunState::NotResponding, "powered off");
  EXPECT_TRUE(Is(state, ThreadRunState::NotResponding, "powered off"));
  // The power-off keeps pc and mode; what the abandoned halt read is gone with its roll-back.
  EXPECT_EQ(state.threadInfo.pc.offset, VESKSIM_DEFAULT_RIP);
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_NONE);
  const std::string contents = log.Contents();
  EXPECT_NE(contents.find(": Update worker for DID 1 was interrupted\n"), std::string::npos)
      << contents;
}

TEST_F(StateManagerTest, ReaderGetsNotRespondingWhileTheWorkerIsStuckAndTheThreadLaterAnswers) {
  TrackedThread thread(target.api, kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt, "HLT"));
  AwaitText(thread, ThreadRunState::Stopped, "HLT");
  ThreadState state;
  thread.manager->GetThreadState(true, &state);

  const std::uint32_t gate = VeskSim_GateDevice(kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt));
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 20000), 1u);

  thread.manager->GetThreadState(true, &state);
  EXPECT_EQ(state.runState, ThreadRunState::NotResponding);
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_NONE);
  // A consistent record as it was at the worker's last commit (the halt marks itself
  // NotResponding and commits before it asks the target).
  EXPECT_EQ(state.did, kThread);
  EXPECT_EQ(state.Name(), "Thread 1");
  EXPECT_TRUE(state.populated);
  EXPECT_TRUE(state.changed);
  EXPECT_FALSE(thread.manager->IsAccessible());
  EXPECT_FALSE(thread.manager->IsHalted());

  VeskSim_ReleaseRule(gate);
  // The thread had stopped at HLT before the halt reached it, and keeps that cause.
  state = AwaitText(thread, ThreadRunState::Stopped, "HLT");
  EXPECT_TRUE(Is(state, ThreadRunState::Stopped, "HLT"));
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_HLT);
  thread.manager->GetThreadState(true, &state);
  EXPECT_TRUE(state.changed) << "the answer that gave up did not clear the flag";
  EXPECT_TRUE(thread.manager->IsHalted());
}

TEST_F(StateManagerTest, ATrackerIsInTheMiddleOfItsEventsUntilItHasProcessedAllItHolds) {
  TrackedThread thread(target.api, kThread);
  StateManagerList list;
  EXPECT_FALSE(list.AnyProcessingEvent());
  list.SetStateManagers({{kThread, thread.manager}});
  EXPECT_FALSE(thread.manager->IsProcessingEvent());
  EXPECT_FALSE(list.AnyProcessingEvent());

  const std::uint32_t gate = VeskSim_GateDevice(kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt));
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 20000), 1u);
  thread.manager->SignalNewEvent(Event(TargetEventKind::PowerOn));  // waits behind the halt
  EXPECT_TRUE(thread.manager->IsProcessingEvent());
  EXPECT_TRUE(list.AnyProcessingEvent());

  VeskSim_ReleaseRule(gate);
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (thread.manager->IsProcessingEvent() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(list.AnyProcessingEvent());
  // Between events only once the queued one was taken and applied as well.
  EXPECT_TRUE(thread.queue->IsEmpty());
  ThreadState state;
  thread.manager->GetThreadState(false, &state);
  EXPECT_TRUE(Is(state, ThreadRunState::Stopped, "stopped"));
}

// A queue that tells when a reader begins to wait on it.
class ObservedQueue : public EventQueue {
 public:
  bool WaitUntilFinished(std::uint64_t sequence, std::uint32_t milliseconds) override {
    {
      std::lock_guard guard(mutex_);
      ++readers_;
    }
    readerArrived_.notify_all();
    return EventQueue::WaitUntilFinished(sequence, milliseconds);
  }
  bool AwaitReader(std::chrono::milliseconds bound) {
    std::unique_lock guard(mutex_);
    return readerArrived_.wait_for(guard, bound, [this] { return readers_ > 0; });
  }

 private:
  std::mutex mutex_;  // guards readers_; leaf
  int readers_ = 0;
  std::condition_variable readerArrived_;
};

// The thread's tracker on a queue that tells when a reader begins to wait.
template <class Queue = ObservedQueue>
struct ObservedTracker {
  explicit ObservedTracker(const std::shared_ptr<IVESKApi>& api)
      : queue(std::make_shared<Queue>()),
        manager(std::make_shared<StateManager>(
            kThread, 0, std::make_shared<VeskTargetAccess>(queue, api, nullptr), queue)) {}

  // Signals a halt and holds it at its first library call until the returned rule is released.
  std::uint32_t HoldAHalt() {
    const std::uint32_t gate = exdivesk::test::HoldNextCallOf(kThread);
    manager->SignalNewEvent(Event(TargetEventKind::Halt));
    EXPECT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 20000), 1u);
    return gate;
  }

  // A status read on a thread of its own, clearing the changed flags.
  std::future<ThreadState> Read() {
    return std::async(std::launch::async, [this] {
      ThreadState state;
      manager->GetThreadState(true, &state);
      return state;
    });
  }

  std::shared_ptr<Queue> queue;
  std::shared_ptr<StateManager> manager;
};

// A worker that hangs in the library right after it took an event the reader waits for: the
// take counts as progress, and the reader's wait for the worker to finish with it is bounded
// from there.
TEST_F(StateManagerTest, AReaderWaitingOnTheQueueReturnsWhenTheWorkerHangsOnWhatItTook) {
  ObservedTracker<> tracker(target.api);
  const auto& manager = tracker.manager;

  // The first halt is held at its first library call, a second one queued behind it.
  const std::uint32_t first = tracker.HoldAHalt();
  manager->SignalNewEvent(Event(TargetEventKind::Halt, "HLT"));
  const std::uint32_t hang = VeskSim_GateDevice(kThread);

  auto reader = tracker.Read();
  ASSERT_TRUE(tracker.queue->AwaitReader(kBound));
  // The second halt interrupts the first; the worker takes it and hangs in its first call.
  VeskSim_ReleaseRule(first);
  ASSERT_EQ(VeskSim_WaitUntilBlocked(hang, 1, 20000), 1u);
  const bool returned = reader.wait_for(kBound) == std::future_status::ready;
  VeskSim_ReleaseRule(hang);
  ASSERT_TRUE(returned) << "the reader waits for the hung worker without a bound";
  const ThreadState state = reader.get();
  EXPECT_EQ(state.runState, ThreadRunState::NotResponding);
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_NONE);
  EXPECT_EQ(state.did, kThread);

  // Once the library answers, the thread answers again, with everything delivered applied.
  const ThreadState settled = AwaitState(
      *manager, [](const ThreadState& s) { return Is(s, ThreadRunState::Stopped, "HLT"); });
  EXPECT_TRUE(Is(settled, ThreadRunState::Stopped, "HLT"));
}

// A reader whose events the worker has finished has the state before the worker goes on to an
// event queued after the read began, even though it was asleep when the worker finished: the
// reader sees the halt, not a thread busy with the next event.
TEST_F(StateManagerTest, AReaderWhoseEventsAreFinishedHasTheStateBeforeTheNextEvent) {
  ObservedTracker<> tracker(target.api);
  const auto& manager = tracker.manager;

  // The halt is held at its first library call; the event queued after the read began stops in
  // its run-status query, which the halt does not make.
  const std::uint32_t halt = tracker.HoldAHalt();
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_RUNCONTROL, 4);
  rule.match = VESKSIM_MATCH_DEVICE;
  rule.deviceId = kThread;
  rule.action = VESKSIM_ACTION_GATE;
  const std::uint32_t runStatus = VeskSim_AddRule(&rule);

  auto reader = tracker.Read();
  ASSERT_TRUE(tracker.queue->AwaitReader(kBound));
  manager->SignalNewEvent(Event(TargetEventKind::ReconfigCompleted));  // does not interrupt
  VeskSim_ReleaseRule(halt);
  const bool returned = reader.wait_for(kBound) == std::future_status::ready;
  const bool nextEventRan = VeskSim_WaitUntilBlocked(runStatus, 1, 20000) == 1u;
  VeskSim_ReleaseRule(runStatus);
  ASSERT_TRUE(returned);
  EXPECT_TRUE(nextEventRan);
  const ThreadState state = reader.get();
  EXPECT_TRUE(Is(state, ThreadRunState::Stopped, "stopped"))
      << "run state " << static_cast<int>(state.runState)
      << ": the reader waited for the next event";
  EXPECT_TRUE(state.changed);
}

// A queue whose first reader, once the events it waited for are finished, stands still (at most
// the bound) until the test lets it go on, as a reader that the system does not run for a while.
class LateReaderQueue : public ObservedQueue {
 public:
  bool WaitUntilFinished(std::uint64_t sequence, std::uint32_t milliseconds) override {
    const bool finished = ObservedQueue::WaitUntilFinished(sequence, milliseconds);
    std::unique_lock guard(mutex_);
    if (std::exchange(first_, false)) {
      standing_ = true;
      changed_.notify_all();
      changed_.wait_for(guard, kBound, [this] { return goOn_; });
    }
    return finished;
  }
  bool AwaitStandingReader() {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, kBound, [this] { return standing_; });
  }
  void LetTheReaderGoOn() {
    std::lock_guard guard(mutex_);
    goOn_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;  // guards the flags; leaf
  bool first_ = true;
  bool standing_ = false;
  bool goOn_ = false;
  std::condition_variable changed_;
};

// A reader whose events are finished but who reaches the state lock only after the worker has
// stopped waiting for it and hangs in the library with the next event: its second wait for the
// lock is bounded like the first, and it answers from the last published record.
TEST_F(StateManagerTest, AReaderLateForTheStateLockWaitsNoLongerThanItsBound) {
  ObservedTracker<LateReaderQueue> tracker(target.api);
  const auto& queue = tracker.queue;
  const auto& manager = tracker.manager;

  // A halt held at its first library call; the reader waits for it.
  const std::uint32_t first = tracker.HoldAHalt();
  auto reader = tracker.Read();
  ASSERT_TRUE(queue->AwaitReader(kBound));
  // The next halt interrupts the first as soon as it goes on, and then hangs in the library.
  manager->SignalNewEvent(Event(TargetEventKind::Halt, "HLT"));
  const std::uint32_t hang = VeskSim_GateDevice(kThread);
  VeskSim_ReleaseRule(first);
  ASSERT_TRUE(queue->AwaitStandingReader());
  // The worker waits a while for the reader it may let in, then takes the next event.
  const bool hung = VeskSim_WaitUntilBlocked(hang, 1, 20000) == 1u;
  queue->LetTheReaderGoOn();
  const bool answered = reader.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  VeskSim_ReleaseRule(hang);
  ASSERT_TRUE(hung);
  ASSERT_TRUE(answered) << "the reader waited for the state lock without a bound";
  const ThreadState state = reader.get();
  EXPECT_EQ(state.runState, ThreadRunState::NotResponding);
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_NONE);
}

TEST_F(StateManagerTest, InvalidEventIsNotQueued) {
  TrackedThread thread(target.api, kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Invalid));
  EXPECT_TRUE(thread.queue->IsEmpty());
}

TEST_F(StateManagerTest, DestructionWhileTheWorkerIsStuckEndsOnceTheLibraryReturns) {
  TrackedThread thread(target.api, kThread);
  const std::uint32_t gate = VeskSim_GateDevice(kThread);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt));
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 20000), 1u);
  thread.manager->SignalNewEvent(Event(TargetEventKind::Go));

  auto destroyed = std::async(std::launch::async,
                              [manager = std::move(thread.manager)]() mutable { manager.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the destructor waits for the worker";
  VeskSim_ReleaseRule(gate);
  EXPECT_EQ(destroyed.wait_for(kBound), std::future_status::ready);
}

TEST(StateManagerCreatorTest, RegistryCreatesTrackersAndRefusesASecondRegistration) {
  SimulatedTarget target;
  const auto creator =
      StateManagerRegistry::Instance().Find(StateManagerRegistry::TypeName<IStateManager>());
  ASSERT_TRUE(creator.has_value());
  auto queue = std::make_shared<EventQueue>();
  auto access = std::make_shared<VeskTargetAccess>(queue, target.api, nullptr);
  const std::shared_ptr<IStateManager> manager(
      static_cast<IStateManager*>((*creator)(2, 1, access, queue)));
  ThreadState state;
  manager->GetThreadState(false, &state);
  EXPECT_EQ(state.did, 2u);
  EXPECT_EQ(state.threadIndex, 1u);
  EXPECT_TRUE(state.populated);
  EXPECT_EQ(state.deviceType, "TAV") << "the simulated threads report a type of the table";
  EXPECT_EQ(state.processorType, 3u);
  EXPECT_EQ(state.coreClass, 1u);

  try {
    RegisterStateManagerCreator();
    FAIL() << "a second registration must be refused";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Interface already had association");
  }
  EXPECT_TRUE(
      StateManagerRegistry::Instance().Find(StateManagerRegistry::TypeName<IStateManager>()));
}

}  // namespace
}  // namespace KOLTVESK::tracking_test
