// Run control, run status and run-change registration of the server over the simulated library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "exdi/RunStateReporting.h"
#include "platform/com/ComPtr.h"
#include "platform/com/SafeArrayHolder.h"
#include "platform/com/TaskMemString.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/RunControlServerFixture.h"
#include "tests/exdi/ServerSimFixture.h"
#include "tests/exdi/TestComObject.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdi_test {
namespace {

using exdivesk::test::SlotOf;

class RunControlServerTest : public RunControlServerFixture {};
// The tests whose outcome depends on which halts the library tells of run against both kinds.
class RunControlBothLibrariesTest : public RunControlServerBothLibrariesFixture {};
INSTANTIATE_TEST_SUITE_P(Libraries, RunControlBothLibrariesTest,
                         testing::Values(HaltEvents::ForEveryHaltedThread,
                                         HaltEvents::OnlyForStoppedThreads),
                         HaltEventsName);

// ---------------------------------------------------------------------------------------------
// Which thread a halted target reports, and why

struct HaltedCase {
  const char* name;
  std::function<void(RunControlServerTest&)> arrange;
  HALT_REASON_TYPE reason;
  DWORD processor;
  ADDRESS_TYPE address;
};

void PrintTo(const HaltedCase& row, std::ostream* out) {
  *out << row.name;
}

class RunControlHaltedTest
    : public RunControlServerTest,
      public testing::WithParamInterface<std::tuple<HaltedCase, HaltEvents>> {
 protected:
  HaltEvents LibraryHaltEvents() const override { return std::get<1>(GetParam()); }
};

TEST_P(RunControlHaltedTest, ReportsTheInterestingThread) {
  const HaltedCase& row = std::get<0>(GetParam());
  CreateServerOrFail();
  row.arrange(*this);
  const RunStatusAnswer answer = SettledRunStatus();
  EXPECT_EQ(answer.result, S_OK);
  EXPECT_EQ(answer.status, rsHalted);
  EXPECT_EQ(answer.reason, row.reason);
  EXPECT_EQ(answer.processor, row.processor);
  EXPECT_EQ(answer.address, row.address);
  EXPECT_EQ(answer.exceptionCode, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RunControlHaltedTest,
    testing::Combine(
        testing::Values(
            HaltedCase{"StepOnTheSecondThreadAfterABreakpointOnTheFirst",
                       [](RunControlServerTest& test) {
                         // Stepping releases every thread: the others halt again with no
                         // cause.
                         ASSERT_EQ(test.Server()->DoSingleStep(1), S_OK);
                         ASSERT_TRUE(test.PollRunStatus().Emulated());
                         test.WaitForEvents();
                         test.HitHardwareBreakpoint(1);
                       },
                       hrStep, 1, RipOf(2) + 1},
            HaltedCase{"BreakpointOnTheThirdThread",
                       [](RunControlServerTest& test) { test.HitHardwareBreakpoint(3); }, hrBp, 2,
                       RipOf(3)},
            HaltedCase{"BreakpointOnTheThirdThreadWhileTheOthersRun",
                       [](RunControlServerTest& test) {
                         // The first thread is the current one; only the third halts.
                         test.keptBreakpoint = test.AddBreakpointAt(3);
                         ASSERT_EQ(test.Server()->Run(), S_OK);
                         ASSERT_TRUE(test.PollRunStatus().Emulated());
                         test.WaitForEvents();
                         test.HitAtItsAddress(3);
                         ASSERT_EQ(VeskSim_IsHalted(1), 0u);
                       },
                       hrBp, 2, RipOf(3)},
            HaltedCase{
                "SmmBreakOnTheFourthThread",
                [](RunControlServerTest&) { VeskSim_TriggerBreakCondition(4, "smmentry", "SMM"); },
                hrBp, 3, RipOf(4)},
            HaltedCase{"HltOnTheSecondThread",
                       [](RunControlServerTest& test) {
                         test.InjectRunControl(2, VESK_RunControlEvent_Type_Halt, "HLT");
                       },
                       hrUser, 1, RipOf(2)},
            HaltedCase{"NoBreakCause", [](RunControlServerTest&) {}, hrUser, 0, RipOf(1)}),
        testing::Values(HaltEvents::ForEveryHaltedThread, HaltEvents::OnlyForStoppedThreads)),
    [](const testing::TestParamInfo<std::tuple<HaltedCase, HaltEvents>>& row) {
      return std::string(std::get<0>(row.param).name) + "_" +
             HaltEventsName({std::get<1>(row.param), row.index});
    });

// ---------------------------------------------------------------------------------------------
// Emulated running and change detection

TEST_F(RunControlServerTest, RunIsAnsweredAsRunningOnceThenTheTargetIsAskedAgain) {
  CreateServerOrFail();
  RecordingRunChange& callback = callback_;
  DWORD cookie = 0;
  ASSERT_EQ(Server()->StartNotifyingRunChg(&callback, &cookie), S_OK);
  const RunStatusAnswer before = SettledRunStatus();
  ASSERT_EQ(before.status, rsHalted);
  ASSERT_EQ(ReportedChanges(), 1u);
  // Nothing changed: the same answer, worked out once.
  ASSERT_EQ(PollRunStatus(), before);
  ASSERT_EQ(ReportedChanges(), 1u);

  ASSERT_EQ(Server()->Run(), S_OK);
  EXPECT_EQ(callback.notifications, std::vector<Notification>{RUNNING_BY_USER});
  // The target halts again just as it was, before the debugger asks.
  WaitForEvents();
  for (uint32_t thread = 1; thread <= 4; ++thread) {
    VeskSim_SetHalted(thread, 1);
  }
  InjectRunControl(VESKSIM_DEFAULT_CORE_GROUP, VESK_RunControlEvent_Type_Halt);
  WaitForEvents();

  ClearLog();
  EXPECT_TRUE(PollRunStatus().Emulated());
  EXPECT_TRUE(Logged("Emulating running status after go\\step"));
  EXPECT_FALSE(Logged("Thread ")) << "the target was asked";

  // The same state as before Run is a change now.
  ClearLog();
  EXPECT_EQ(PollRunStatus(), before);
  EXPECT_EQ(ReportedChanges(), 1u);
  EXPECT_EQ(PollRunStatus(), before);
  EXPECT_EQ(ReportedChanges(), 1u);
  EXPECT_EQ(Server()->StopNotifyingRunChg(cookie), S_OK);
}

TEST_F(RunControlServerTest, ARunningTargetIsReportedRunningWithoutForcingAHalt) {
  CreateServerOrFail();
  ASSERT_EQ(Server()->Run(), S_OK);
  ASSERT_TRUE(PollRunStatus().Emulated());
  ClearLog();
  const RunStatusAnswer answer = SettledRunStatus();
  EXPECT_EQ(answer.status, rsRunning);
  EXPECT_EQ(answer.reason, hrUnknown);
  EXPECT_EQ(answer.address, 0u);
  EXPECT_EQ(answer.processor, 0u);
  EXPECT_EQ(CountLogged("Target is running"), 1u);
  EXPECT_FALSE(Logged("Not all threads are in valid state."));
  EXPECT_EQ(PollRunStatus(), answer);
  EXPECT_EQ(CountLogged("Target is running"), 1u);
}

TEST_P(RunControlBothLibrariesTest, HaltForgetsTheReportedStatus) {
  CreateServerOrFail();
  const RunStatusAnswer halted = SettledRunStatus();
  ASSERT_EQ(halted.status, rsHalted);
  ASSERT_EQ(PollRunStatus(), halted);
  ASSERT_EQ(ReportedChanges(), 1u);
  ASSERT_EQ(Server()->Halt(), S_OK);
  EXPECT_EQ(PollRunStatus(), halted);
  EXPECT_EQ(ReportedChanges(), 2u);
}

TEST_P(RunControlBothLibrariesTest, EachRunStateChangeIsNotifiedOnce) {
  CreateServerOrFail();
  const DWORD cookie = RegisterCallbackAndKeepalive();
  WaitForEvents();
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(callback_.notifications,
            (std::vector<Notification>{{rsHalted, hrUser, RipOf(1), 0, 0}}));
  EXPECT_EQ(CountLogged("NotifyRunStateChange changed with processor 0 and address 402000"), 1u);

  // A new stop is a change: told once more.
  VeskSim_TriggerBreakCondition(3, "smmentry", "SMM");
  WaitForEvents();
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  ASSERT_EQ(callback_.notifications.size(), 2u);
  EXPECT_EQ(callback_.notifications.back(), (Notification{rsHalted, hrBp, RipOf(3), 0, 2}));
  // The debugger asks after the notification: every output is what it was told.
  EXPECT_EQ(PollRunStatus(), (RunStatusAnswer{S_OK, rsHalted, hrBp, RipOf(3), 0, 2}));
  EXPECT_EQ(callback_.notifications.size(), 2u);

  // Without a callback the target is not polled.
  ASSERT_EQ(Server()->StopNotifyingRunChg(cookie), S_OK);
  ASSERT_EQ(Server()->Halt(), S_OK);
  ClearLog();
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_FALSE(Logged("Thread "));
}

// After a run, a step or a reset the next stop is news, also when it equals the last one and no
// GetRunStatus came in between.
TEST_P(RunControlBothLibrariesTest, EveryStopAfterAStepARunOrAResetIsNotified) {
  CreateServerOrFail();
  const DWORD cookie = RegisterCallbackAndKeepalive();
  const auto poll = [this] {
    WaitForEvents();
    EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  };
  poll();
  std::vector<Notification> expected = {{rsHalted, hrUser, RipOf(1), 0, 0}};

  // Two steps of the first processor.
  for (uint64_t steps = 1; steps <= 2; ++steps) {
    ASSERT_EQ(Server()->DoSingleStep(0), S_OK);
    poll();
    expected.push_back(RUNNING_BY_USER);
    expected.push_back({rsHalted, hrStep, RipOf(1) + static_cast<ADDRESS_TYPE>(steps), 0, 0});
  }

  // The same breakpoint hit twice by the third processor.
  const auto breakpoint = AddBreakpointAt(3);
  for (int hit = 0; hit < 2; ++hit) {
    ASSERT_EQ(Server()->Run(), S_OK);
    WaitForEvents();
    ASSERT_EQ(VeskSim_SetRegister(3, "rip", RipOf(3)), 1u);
    HitAtItsAddress(3);
    poll();
    expected.push_back(RUNNING_BY_USER);
    expected.push_back({rsHalted, hrBp, RipOf(3), 0, 2});
  }
  ASSERT_EQ(Server()->DelCodeBreakpoint(breakpoint.Get()), S_OK);

  // A reset that leaves the target halted where it stood.
  ASSERT_EQ(Server()->Reboot(), S_OK);
  poll();
  ASSERT_EQ(callback_.notifications.size(), expected.size() + 1);
  EXPECT_EQ(callback_.notifications.back().status, rsHalted);
  callback_.notifications.pop_back();
  EXPECT_EQ(callback_.notifications, expected);
  EXPECT_EQ(Server()->StopNotifyingRunChg(cookie), S_OK);
}

// Once the debugger was told of the stop that followed a run, GetRunStatus answers that stop,
// not the running answer of a target just started.
TEST_P(RunControlBothLibrariesTest, AStopToldAfterARunIsWhatGetRunStatusAnswers) {
  CreateServerOrFail();
  const DWORD cookie = RegisterCallbackAndKeepalive();
  ASSERT_EQ(Server()->Run(), S_OK);
  WaitForEvents();
  VeskSim_TriggerBreakCondition(3, "smmentry", "SMM");
  WaitForEvents();
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(callback_.notifications,
            (std::vector<Notification>{RUNNING_BY_USER, {rsHalted, hrBp, RipOf(3), 0, 2}}));
  EXPECT_EQ(PollRunStatus(), (RunStatusAnswer{S_OK, rsHalted, hrBp, RipOf(3), 0, 2}));
  EXPECT_EQ(Server()->StopNotifyingRunChg(cookie), S_OK);
}

// A thread that stopped on its own while the others run: Halt halts the others too.
TEST_P(RunControlBothLibrariesTest, HaltHaltsTheThreadsThatStillRun) {
  CreateServerOrFail();
  const auto breakpoint = AddBreakpointAt(3);
  ASSERT_EQ(Server()->Run(), S_OK);
  WaitForEvents();
  HitAtItsAddress(3);
  WaitForEvents();
  // The debugger reads the stopped processor's registers, which makes it the current one.
  CONTEXT_X86_64 context{};
  ASSERT_EQ(Context64()->GetContext(2, &context), S_OK);
  ASSERT_EQ(context.Rip, RipOf(3));
  for (uint32_t thread : {1u, 2u, 4u}) {
    ASSERT_EQ(VeskSim_IsHalted(thread), 0u) << thread;
  }

  ASSERT_EQ(Server()->Halt(), S_OK);
  for (uint32_t thread = 1; thread <= 4; ++thread) {
    EXPECT_EQ(VeskSim_IsHalted(thread), 1u) << thread;
  }
  // The stop is still the breakpoint's.
  EXPECT_EQ(SettledRunStatus(), (RunStatusAnswer{S_OK, rsHalted, hrBp, RipOf(3), 0, 2}));
}

// ---------------------------------------------------------------------------------------------
// Threads without a valid program counter

class RunControlForcedHaltTest : public RunControlServerBothLibrariesFixture {
 protected:
  // Thread 1 (current) stops at an SMM break; thread 2 runs, so it has no pc.
  void ArrangeSecondThreadWithoutPc() {
    CreateServerOrFail();
    VeskSim_TriggerBreakCondition(1, "smmentry", "SMM");
    VeskSim_SetHalted(2, 0);
    InjectRunControl(2, VESK_RunControlEvent_Type_Go);
    WaitForEvents();
    ClearLog();
  }

  size_t ForcedHalts() const {
    return CountLogged("Not all threads are in valid state. Force all cores to halt.");
  }
};

INSTANTIATE_TEST_SUITE_P(Libraries, RunControlForcedHaltTest,
                         testing::Values(HaltEvents::ForEveryHaltedThread,
                                         HaltEvents::OnlyForStoppedThreads),
                         HaltEventsName);

TEST_P(RunControlForcedHaltTest, TheForcedHaltHaltsTheThreadWithoutPcAndThePollEnds) {
  ArrangeSecondThreadWithoutPc();
  VeskSim_ClearCallLog();
  const RunStatusAnswer answer = PollRunStatus();
  EXPECT_EQ(ForcedHalts(), 1u);
  EXPECT_EQ(CountOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain)), 1u);
  // The first thread's own stop is reported, not hidden by the halt that came after it.
  EXPECT_EQ(answer, (RunStatusAnswer{S_OK, rsHalted, hrBp, RipOf(1), 0, 0}));
}

TEST_P(RunControlForcedHaltTest, AHaltThatDoesNotActIsNotRepeatedForTheSameStop) {
  ArrangeSecondThreadWithoutPc();
  const uint32_t haltRefused =
      VeskSim_FailAlways(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain),
                         VESK_E_INVALID_STATE, "no halt");
  const RunStatusAnswer first = PollRunStatus();
  EXPECT_EQ(ForcedHalts(), 11u);
  // Reported as a plain halt of the first thread, whatever its own cause.
  EXPECT_EQ(first, (RunStatusAnswer{S_OK, rsHalted, hrUser, RipOf(1), 0, 0}));

  // The same stop: no more halts, and the answer as before.
  ClearLog();
  EXPECT_EQ(PollRunStatus(), first);
  EXPECT_EQ(PollRunStatus(), first);
  EXPECT_EQ(ForcedHalts(), 0u);
  EXPECT_EQ(VeskSim_RuleHits(haltRefused), 11u);

  // A new stop of the current thread is worth a halt again, which now acts.
  VeskSim_RemoveRule(haltRefused);
  HitHardwareBreakpoint(1);
  WaitForEvents();
  EXPECT_EQ(PollRunStatus(), (RunStatusAnswer{S_OK, rsHalted, hrBp, RipOf(1), 0, 0}));
  EXPECT_EQ(ForcedHalts(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Stepping, halting, rebooting

TEST_P(RunControlBothLibrariesTest, SingleStepSelectsTheProcessorAndStepsIt) {
  CreateServerOrFail();
  RecordingRunChange& callback = callback_;
  DWORD cookie = 0;
  ASSERT_EQ(Server()->StartNotifyingRunChg(&callback, &cookie), S_OK);
  VeskSim_ClearCallLog();

  // A processor the target does not have: no step, no running answer.
  EXPECT_EQ(Server()->DoSingleStep(4), E_FAIL);
  EXPECT_TRUE(Logged("Failed to change active thread"));
  EXPECT_EQ(StepCalls(), 0u);
  EXPECT_TRUE(callback.notifications.empty());
  EXPECT_EQ(SettledRunStatus().status, rsHalted);

  EXPECT_EQ(Server()->DoSingleStep(2), S_OK);
  const auto steps = CallsOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::Step));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].deviceId, 3u);
  EXPECT_EQ(callback.notifications, std::vector<Notification>{RUNNING_BY_USER});
  EXPECT_TRUE(PollRunStatus().Emulated());
  const RunStatusAnswer answer = SettledRunStatus();
  EXPECT_EQ(answer.reason, hrStep);
  EXPECT_EQ(answer.processor, 2u);
  EXPECT_EQ(answer.address, RipOf(3) + 1);
  EXPECT_EQ(Server()->StopNotifyingRunChg(cookie), S_OK);
}

TEST_F(RunControlServerTest, HaltAndRebootFailuresAreReported) {
  CreateServerOrFail();
  // A running target is halted through the library, which refuses.
  ASSERT_EQ(Server()->Run(), S_OK);
  WaitForEvents();
  const uint32_t haltRefused =
      VeskSim_FailAlways(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain),
                         VESK_E_INVALID_STATE, "no halt");
  EXPECT_EQ(Server()->Halt(), E_FAIL);
  VeskSim_RemoveRule(haltRefused);
  EXPECT_EQ(Server()->Halt(), S_OK);
  EXPECT_EQ(SettledRunStatus().status, rsHalted);

  const uint32_t resetRefused = VeskSim_FailAlways(VESK_SERVICE_PLATFORMCONTROL,
                                                   SlotOf(&Service_PlatformControl::ResetTarget),
                                                   VESK_E_INVALID_STATE, "no reset");
  EXPECT_EQ(Server()->Reboot(), E_FAIL);
  // Nothing was started, so the next answer comes from the target.
  EXPECT_FALSE(PollRunStatus().Emulated());
  VeskSim_RemoveRule(resetRefused);
  EXPECT_EQ(Server()->Reboot(), S_OK);
  EXPECT_EQ(CountOf(VESK_SERVICE_PLATFORMCONTROL, SlotOf(&Service_PlatformControl::ResetTarget)),
            2u);
  EXPECT_TRUE(PollRunStatus().Emulated());
  // The reset ends with the target halted where it starts.
  EXPECT_EQ(SettledRunStatus(), (RunStatusAnswer{S_OK, rsHalted, hrUser, RipOf(1), 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// The DMA read cache across a run

// Sets an environment variable for the test's span and restores what was there.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
      hadValue_ = true;
    }
    _putenv_s(name, value);
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
  // An empty value removes the variable.
  ~ScopedEnvironmentVariable() { _putenv_s(name_, hadValue_ ? old_.c_str() : ""); }

 private:
  const char* name_;
  std::string old_;
  bool hadValue_ = false;
};

TEST_F(RunControlServerTest, BytesReadByDmaBeforeARunAreNotServedAfterIt) {
  const ScopedEnvironmentVariable dma("PELM_DMA_ENABLED", "1");
  CreateServerOrFail();
  constexpr ADDRESS_TYPE PAGE = 0x300000;
  const auto fillPage = [](uint8_t value) {
    const std::vector<uint8_t> bytes(4096, value);
    VeskSim_WritePhysical(PAGE, bytes.data(), static_cast<uint32_t>(bytes.size()));
  };
  const auto firstByteRead = [this]() -> int {
    exdivesk::com::SafeArrayHolder bytes;
    if (Server()->ReadPhysicalMemoryOrPeriphIO(PAGE, astPhysicalMemory, 4096, bytes.Put()) !=
            S_OK ||
        exdivesk::com::SafeArrayElementCount(bytes.Get()) != 4096) {
      return -1;
    }
    return static_cast<const uint8_t*>(bytes.Get()->pvData)[0];
  };

  fillPage(0x11);
  ASSERT_EQ(firstByteRead(), 0x11);
  ASSERT_EQ(VeskSim_LiveSharedMemory(), 1u);
  // While the target stays halted the window answers, even for bytes changed behind it.
  fillPage(0x22);
  ASSERT_EQ(firstByteRead(), 0x11);

  ASSERT_EQ(Server()->Run(), S_OK);
  EXPECT_EQ(VeskSim_LiveSharedMemory(), 0u);
  ASSERT_EQ(Server()->Halt(), S_OK);
  WaitForEvents();
  EXPECT_EQ(firstByteRead(), 0x22);
  // Halted where the debugger halted it.
  EXPECT_EQ(SettledRunStatus(), (RunStatusAnswer{S_OK, rsHalted, hrUser, RipOf(1), 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Run-change registration

TEST_F(RunControlServerTest, OneRunChangeCallbackIsHeldAtATime) {
  CreateServerOrFail();
  RecordingRunChange& first = callback_;
  RecordingRunChange& second = secondCallback_;
  DWORD cookie = 0;
  EXPECT_EQ(Server()->StartNotifyingRunChg(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(Server()->StartNotifyingRunChg(&first, nullptr), E_POINTER);
  EXPECT_TRUE(Logged("E_POINTER"));

  ASSERT_EQ(Server()->StartNotifyingRunChg(&first, &cookie), S_OK);
  EXPECT_EQ(cookie, RunChgConnectionCookie);
  EXPECT_EQ(first.HeldByOthers(), 1u);
  DWORD secondCookie = 0;
  EXPECT_EQ(Server()->StartNotifyingRunChg(&second, &secondCookie), E_FAIL);
  EXPECT_TRUE(Logged("E_FAIL: callback already set"));
  EXPECT_EQ(second.HeldByOthers(), 0u);

  ASSERT_EQ(Server()->Run(), S_OK);
  EXPECT_EQ(first.notifications.size(), 1u);
  EXPECT_TRUE(second.notifications.empty());

  EXPECT_EQ(Server()->StopNotifyingRunChg(cookie + 1), E_INVALIDARG);
  EXPECT_TRUE(Logged("E_INVALIDARG: invalid connection cookie"));
  EXPECT_EQ(first.HeldByOthers(), 1u);
  EXPECT_EQ(Server()->StopNotifyingRunChg(cookie), S_OK);
  EXPECT_EQ(first.HeldByOthers(), 0u);
  EXPECT_EQ(Server()->StopNotifyingRunChg(cookie), S_OK);

  // Unregistered: nobody is told.
  ASSERT_EQ(Server()->Run(), S_OK);
  EXPECT_EQ(first.notifications.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Target information and bad arguments

TEST_F(RunControlServerTest, TargetInfoNamesTheTargetAndTheProbe) {
  CreateServerOrFail();
  GLOBAL_TARGET_INFO_STRUCT info;
  std::memset(&info, 0xA5, sizeof(info));
  ASSERT_EQ(Server()->GetTargetInfo(&info), S_OK);
  exdivesk::com::TaskMemString targetName = exdivesk::com::TaskMemString::Attach(info.szTargetName);
  exdivesk::com::TaskMemString probeName = exdivesk::com::TaskMemString::Attach(info.szProbeName);
  EXPECT_EQ(info.TargetProcessorFamily, 0u);
  const DEBUG_ACCESS_CAPABILITIES_STRUCT none = {};
  EXPECT_EQ(std::memcmp(&info.dbc, &none, sizeof(none)), 0);
  const std::string narrow = Object()->ConnectionBlock().targetName;
  ASSERT_FALSE(narrow.empty());
  EXPECT_EQ(std::wstring(targetName.Get()), std::wstring(narrow.begin(), narrow.end()));
  EXPECT_EQ(std::wstring(probeName.Get()), L"Tavrel VESK Target");
  EXPECT_TRUE(Logged("Connected to target: " + narrow));

  EXPECT_EQ(Server()->GetTargetInfo(nullptr), E_POINTER);
}

TEST_F(RunControlServerTest, RunStatusNeedsEveryOutput) {
  CreateServerOrFail();
  for (int missing = 0; missing < 5; ++missing) {
    SCOPED_TRACE(missing);
    RunStatusAnswer answer;
    const HRESULT result = Server()->GetRunStatus(
        missing == 0 ? nullptr : &answer.status, missing == 1 ? nullptr : &answer.reason,
        missing == 2 ? nullptr : &answer.address, missing == 3 ? nullptr : &answer.exceptionCode,
        missing == 4 ? nullptr : &answer.processor);
    EXPECT_EQ(result, E_POINTER);
    EXPECT_EQ(answer.status, UNWRITTEN_STATUS);
    EXPECT_EQ(answer.exceptionCode, UNWRITTEN_NUMBER);
  }
  EXPECT_TRUE(Logged("E_POINTER"));
}

}  // namespace
}  // namespace exdi_test
