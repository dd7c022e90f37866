// What the debugger is told of the target's stops, through the server over the simulated
// library: each stop once, for the thread that stopped, under the number that selects that
// thread; a halted target never told it runs; a run or step the target refuses is a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/SafeArrayHolder.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/RunControlServerFixture.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdi_test {
namespace {

using exdivesk::com::SafeArrayHolder;
using exdivesk::test::SlotOf;

constexpr uint32_t MSR_APIC_BASE = 0x1B;
constexpr uint32_t MSR_GS_KERNEL_BASE = 0xC0000101;
constexpr uint32_t IOCTL_GET_NT_KERNEL_BASE = 0x8671;

// The hit of a breakpoint at the third thread's address, as the debugger is told of it.
const Notification HIT_ON_THE_THIRD_THREAD = {rsHalted, hrBp, RipOf(3), 0, 2};

class StopReportingTest : public RunControlServerBothLibrariesFixture {
 protected:
  // One keepalive round, as the notification thread makes them, once the trackers took every
  // event.
  void Poll() {
    WaitForEvents();
    EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  }

  // The debugger's session so far: told the target halted after connecting, a breakpoint at the
  // third thread's address, a run, and the third thread reaching the breakpoint while the others
  // run; then a few polls.
  void TellAHitOnTheThirdThread() {
    CreateServerOrFail();
    RegisterCallbackAndKeepalive();
    Poll();
    ASSERT_EQ(callback_.notifications,
              (std::vector<Notification>{{rsHalted, hrUser, RipOf(1), 0, 0}}));
    callback_.notifications.clear();
    keptBreakpoint = AddBreakpointAt(3);
    ASSERT_EQ(Server()->Run(), S_OK);
    WaitForEvents();
    HitAtItsAddress(3);
    for (int round = 0; round < 3; ++round) {
      Poll();
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Libraries, StopReportingTest,
                         testing::Values(HaltEvents::ForEveryHaltedThread,
                                         HaltEvents::OnlyForStoppedThreads),
                         HaltEventsName);

// The poll halts the threads that still run; the hit is told once, and the debugger's own halt
// of the halted target leaves it halted at that stop.
TEST_P(StopReportingTest, AHitIsToldOnceAndTheTargetStaysHaltedAfterTheDebuggersHalt) {
  TellAHitOnTheThirdThread();
  EXPECT_EQ(callback_.notifications,
            (std::vector<Notification>{RUNNING_BY_USER, HIT_ON_THE_THIRD_THREAD}));
  for (uint32_t thread = 1; thread <= 4; ++thread) {
    EXPECT_EQ(VeskSim_IsHalted(thread), 1u) << thread;
  }

  ASSERT_EQ(Server()->Halt(), S_OK);
  const RunStatusAnswer hit{S_OK, rsHalted, hrBp, RipOf(3), 0, 2};
  EXPECT_EQ(SettledRunStatus(), hit);
  Poll();
  EXPECT_EQ(PollRunStatus(), hit);
}

// Reading registers, MSRs and KPCR values of other processors, and searching for the kernel base,
// select other threads: none of it is news of the target.
TEST_P(StopReportingTest, SelectionsAfterAStopTellNothingMore) {
  VeskSim_SetMsr(2, MSR_GS_KERNEL_BASE, 0xFFFFF80000002000ull);
  TellAHitOnTheThirdThread();
  ASSERT_EQ(callback_.notifications,
            (std::vector<Notification>{RUNNING_BY_USER, HIT_ON_THE_THIRD_THREAD}));

  for (DWORD processor = 0; processor < 4; ++processor) {
    CONTEXT_X86_64 context{};
    EXPECT_EQ(Context64()->GetContext(processor, &context), S_OK) << processor;
    EXPECT_EQ(context.Rip, RipOf(processor + 1));
  }
  for (const DWORD processor : {DWORD{0}, DWORD{1}}) {
    ULONGLONG apicBase = 0;
    EXPECT_EQ(Server()->ReadMSR(processor, MSR_APIC_BASE, &apicBase), S_OK) << processor;
  }
  ULONGLONG kpcr = 0;
  EXPECT_EQ(Server()->GetKPCRForProcessor(1, &kpcr), S_OK);
  const uint8_t request[4] = {static_cast<uint8_t>(IOCTL_GET_NT_KERNEL_BASE & 0xFF),
                              static_cast<uint8_t>(IOCTL_GET_NT_KERNEL_BASE >> 8), 0, 0};
  SafeArrayHolder input = SafeArrayHolder::ByteVector(request, sizeof request);
  SafeArrayHolder output;
  // No kernel image on the simulated target: the search tries every thread and fails.
  EXPECT_EQ(Server()->Ioctl(input.Get(), 8, output.Put()), E_FAIL);
  EXPECT_EQ(CurrentThreadName(), "Thread 4");

  for (int round = 0; round < 3; ++round) {
    Poll();
  }
  EXPECT_EQ(callback_.notifications,
            (std::vector<Notification>{RUNNING_BY_USER, HIT_ON_THE_THIRD_THREAD}));
  EXPECT_EQ(PollRunStatus(), (RunStatusAnswer{S_OK, rsHalted, hrBp, RipOf(3), 0, 2}));
  DBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT lastHit{};
  ASSERT_EQ(Server()->GetLastHitBreakpoint(&lastHit), S_OK);
  EXPECT_EQ(lastHit.Address, RipOf(3));
}

class StopReportingServerTest : public RunControlServerFixture {};

// A library that lists its threads 9, 4, 7: the number a stop is told under is the one whose
// registers the debugger reads and whose thread it steps.
TEST_F(StopReportingServerTest, AStopIsToldUnderTheNumberThatSelectsItsThread) {
  VeskSim_ClearTopology();
  VeskSim_AddTargetDomain(VESKSIM_DEFAULT_DOMAIN);
  VeskSim_AddCoreGroup(VESKSIM_DEFAULT_CORE_GROUP, VESKSIM_DEFAULT_DOMAIN);
  for (const uint32_t id : {9u, 4u, 7u}) {
    const std::string name = "Thread " + std::to_string(id);
    VeskSim_AddThread(id, VESKSIM_DEFAULT_DOMAIN, VESKSIM_DEFAULT_CORE_GROUP, "GPC", name.c_str(),
                      "TAV", 1);
    ASSERT_EQ(VeskSim_SetRegister(id, "rip", RipOf(id)), 1u);
  }
  CreateServerOrFail();
  RegisterCallbackAndKeepalive();

  VeskSim_TriggerBreakCondition(9, "smmentry", "SMM");
  WaitForEvents();
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  ASSERT_FALSE(callback_.notifications.empty());
  const Notification stop = callback_.notifications.back();
  EXPECT_EQ(stop, (Notification{rsHalted, hrBp, RipOf(9), 0, 0}));

  CONTEXT_X86_64 context{};
  ASSERT_EQ(Context64()->GetContext(stop.processor, &context), S_OK);
  EXPECT_EQ(context.Rip, RipOf(9));

  VeskSim_ClearCallLog();
  ASSERT_EQ(Server()->DoSingleStep(stop.processor), S_OK);
  const auto steps = CallsOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::Step));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].deviceId, 9u);
  EXPECT_TRUE(PollRunStatus().Emulated());
  EXPECT_EQ(SettledRunStatus(), (RunStatusAnswer{S_OK, rsHalted, hrStep, RipOf(9) + 1, 0, 0}));
}

// A run or a step the target refuses is a failure: the debugger is told nothing runs, and its
// next question finds the stop it knows of.
TEST_F(StopReportingServerTest, ARefusedRunOrStepFailsAndNothingIsToldToRun) {
  CreateServerOrFail();
  RegisterCallbackAndKeepalive();
  WaitForEvents();
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  const std::vector<Notification> told = {{rsHalted, hrUser, RipOf(1), 0, 0}};
  ASSERT_EQ(callback_.notifications, told);

  const struct {
    const char* name;
    uint32_t slot;
    HRESULT (*start)(IeXdiServer3*);
    const char* line;
  } refusals[] = {
      {"run", SlotOf(&Service_RunControl::GoAllInDomain),
       [](IeXdiServer3* server) { return server->Run(); }, "Failed to run the target. Error: "},
      {"step", SlotOf(&Service_RunControl::Step),
       [](IeXdiServer3* server) { return server->DoSingleStep(0); },
       "Failed to step processor 0. Error: "},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const uint32_t rule = VeskSim_FailAlways(VESK_SERVICE_RUNCONTROL, refusal.slot,
                                             VESK_E_INVALID_STATE, "refused by the probe");
    ClearLog();
    EXPECT_EQ(refusal.start(Server()), E_FAIL);
    EXPECT_TRUE(Logged(refusal.line));
    bool withTheLibrarysText = false;
    for (const std::string& text : LogTexts()) {
      withTheLibrarysText |= text.rfind(refusal.line, 0) == 0 &&
                             text.find("refused by the probe") != std::string::npos;
    }
    EXPECT_TRUE(withTheLibrarysText);
    EXPECT_EQ(PollRunStatus(), (RunStatusAnswer{S_OK, rsHalted, hrUser, RipOf(1), 0, 0}));
    WaitForEvents();
    EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
    EXPECT_EQ(callback_.notifications, told);
    VeskSim_RemoveRule(rule);
  }
}

}  // namespace
}  // namespace exdi_test
