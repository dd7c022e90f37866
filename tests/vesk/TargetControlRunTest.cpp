// Run control, status, hardware-thread commands, options and custom commands of the
// target-control object over the simulated library.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/support/HostPrintCapture.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdivesk::test {
namespace {

// Each test starts with a connected target whose threads are halted and with an empty call log and
// print list. A count of 1 or 0 in a test therefore covers only what that test did itself.
class TargetControlRun : public TargetControlSimFixture {
 protected:
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    ConnectToHaltedThreads();
    // Connecting makes library calls of its own, so the log is cleared only after the connection
    // stands. Clearing it earlier would leave those calls in the counts.
    VeskSim_ClearCallLog();
    TakeHostPrints();
  }

  // Runs the operation and returns the code of the KOLTStdException it throws. When nothing is
  // thrown the test is marked failed and 0 comes back, which also differs from the nonzero codes
  // the callers expect. An exception of another type passes through.
  static KoltErrorCode FailureCode(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const KOLTStdException& exception) {
      return exception.Code();
    }
    ADD_FAILURE() << "no KOLTStdException";
    return 0;
  }

  // Tells the object under test that a thread changed, without changing the simulated thread
  // itself. A test that needs both also calls VeskSim_SetHalted. The did counts from 1, so 3 is
  // the thread named "Thread 3".
  static void InjectRunControl(std::uint32_t did, std::uint32_t type) {
    VESK_RunControlEvent event = {};
    event.did = did;
    event.type = type;
    VeskSim_InjectRunControlEvent(&event, nullptr);
  }

  // Follows the next links from the head, so the result keeps the order of the chain. A status
  // without threads gives an empty vector.
  static std::vector<std::string> Names(const kolt_s_state& status) {
    std::vector<std::string> names;
    for (const kolt_s_thread_state* t = status.threads; t != nullptr; t = t->next) {
      names.emplace_back(t->name);
    }
    return names;
  }
};

TEST_F(TargetControlRun, StatusListsEveryThreadInDeviceOrder) {
  const kolt_s_state status = ReadStatus();
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_STOPPED);
  EXPECT_EQ(Names(status),
            (std::vector<std::string>{"Thread 1", "Thread 2", "Thread 3", "Thread 4"}));
  EXPECT_STREQ(status.message, "");
  EXPECT_EQ(status.wasUnavailable, 0u);
}

TEST_F(TargetControlRun, GoReportsRequestedUntilTheCurrentThreadsRecordChanges) {
  ASSERT_EQ(ReadStatus().runState, KOLT_RUNSTATE_STOPPED);  // what connecting saw is now old
  // With the automatic events off, the simulator does not report the threads as running after Go.
  // That keeps the requested state in place long enough to be read, and leaves the injected events
  // as the ones that can end it.
  VeskSim_SetAutoEvents(0);
  ASSERT_EQ(target->Go(nullptr), KOLT_OK);
  EXPECT_EQ(CountOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::GoAllInDomain)), 1u);
  EXPECT_EQ(ReadStatus().runState, KOLT_RUNSTATE_REQUESTED);

  // Another thread's change does not count; the current thread's does.
  InjectRunControl(3, VESK_RunControlEvent_Type_Go);
  // The event for thread 3 has to be handled before the status is read. Without this wait the
  // requested state could just mean that the event had not arrived yet.
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  EXPECT_EQ(ReadStatus().runState, KOLT_RUNSTATE_REQUESTED);
  InjectRunControl(1, VESK_RunControlEvent_Type_Go);
  EXPECT_EQ(SettledStatus().runState, KOLT_RUNSTATE_RUNNING);

  // A stop right after asks the library even though nothing has been seen halting yet.
  VeskSim_SetAutoEvents(VESKSIM_AUTO_DEFAULT);
  ASSERT_EQ(target->Stop(), KOLT_OK);
  EXPECT_EQ(CountOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain)), 1u);
  EXPECT_EQ(SettledStatus().runState, KOLT_RUNSTATE_STOPPED);
}

TEST_F(TargetControlRun, StopOnAHaltedTargetAsksNobody) {
  // Reading the status first establishes that the target is known to be halted, which is the
  // condition under which Stop may skip the library.
  ASSERT_EQ(ReadStatus().runState, KOLT_RUNSTATE_STOPPED);
  EXPECT_EQ(target->Stop(), KOLT_OK);
  EXPECT_EQ(CountOf(VESK_SERVICE_RUNCONTROL, VESKSIM_ANY), 0u);
}

// The current thread halted says nothing of the others: a thread that runs is halted too. The
// halted current thread is then reported halted, also by a library that tells only of the
// threads its halt stopped.
TEST_F(TargetControlRun, StopWithTheCurrentThreadHaltedHaltsTheThreadsThatRun) {
  for (const std::uint32_t onlyStopped : {0u, 1u}) {
    SCOPED_TRACE(onlyStopped);
    VeskSim_SetHaltEventsOnlyForStoppedThreads(onlyStopped);
    ASSERT_EQ(ReadStatus().runState, KOLT_RUNSTATE_STOPPED);
    VeskSim_SetHalted(3, 0);
    InjectRunControl(3, VESK_RunControlEvent_Type_Go);
    ASSERT_EQ(SettledStatus().runState, KOLT_RUNSTATE_STOPPED);
    VeskSim_ClearCallLog();
    EXPECT_EQ(target->Stop(), KOLT_OK);
    EXPECT_EQ(CountOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain)), 1u);
    EXPECT_EQ(VeskSim_IsHalted(3), 1u);
    ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
    EXPECT_EQ(ReadStatus().runState, KOLT_RUNSTATE_STOPPED);
  }
}

// Selecting a thread to read its registers is no news of the target: the status goes on
// reporting the stop of the thread that stopped.
TEST_F(TargetControlRun, ASelectionLeavesTheReportedStopAsItIs) {
  VeskSim_TriggerBreakCondition(3, "smmentry", "SMM");
  const kolt_s_state stop = SettledStatus();
  ASSERT_EQ(stop.runState, KOLT_RUNSTATE_STOPPED);
  ASSERT_EQ(stop.breakCause, KOLT_BREAK_PM_REDIRECTION);
  for (std::uint32_t number = 0; number < 4; ++number) {
    SCOPED_TRACE(number);
    kolt_s_thread_state record = {};
    record.threadIndex = number;
    ASSERT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &record), KOLT_OK);
    const kolt_s_state status = ReadStatus();
    EXPECT_EQ(status.runState, stop.runState);
    EXPECT_EQ(status.breakCause, stop.breakCause);
    EXPECT_EQ(status.hitBreakpointId, stop.hitBreakpointId);
  }
}

TEST_F(TargetControlRun, EachStepKindStepsTheCurrentThread) {
  // The kinds 0 to 3 are accepted, and each must end in exactly one Step call for device 1, the
  // current thread.
  for (kolt_e_wstep kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    VeskSim_ClearCallLog();
    ASSERT_EQ(target->Step(1, 0, kind), KOLT_OK);
    const auto steps = CallsOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::Step));
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].deviceId, 1u);
    EXPECT_EQ(SettledStatus().runState, KOLT_RUNSTATE_STOPPED);
  }
  std::uint64_t rip = 0;
  ASSERT_EQ(VeskSim_GetRegister(1, "rip", &rip), 1u);
  // The simulator moves the instruction pointer by one for each step, so the four kinds together
  // leave it at the default plus 4. A kind that stepped twice or not at all would show here.
  EXPECT_EQ(rip, VESKSIM_DEFAULT_RIP + 4);
  // A kind outside the range is thrown as code 39, not returned as KOLT_FAILED.
  EXPECT_EQ(FailureCode([&] { target->Step(1, 0, 9); }), 39u);
}

TEST_F(TargetControlRun, TheSteppingScopeOptionSetsAndReadsTheLibrarysStepMode) {
  struct ScopeCase {
    std::uint32_t value;
    std::uint32_t stepMode;
    std::uint32_t readBack;
  };
  // Value 1 gives step mode 0 and reads back as 1, while 0 gives mode 1 and reads back as 0. The 7
  // is treated like 0 and is not kept: it also gives mode 1 and reads back as 0.
  for (const ScopeCase& c : {ScopeCase{1, 0, 1}, ScopeCase{0, 1, 0}, ScopeCase{7, 1, 0}}) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(target->SetOption(0, 32, c.value), KOLT_OK);
    EXPECT_EQ(VeskSim_GetStepMode(VESKSIM_DEFAULT_CORE_GROUP), c.stepMode);
    // Starts at a value that no row expects, so a GetOption that succeeds without writing its
    // result is noticed.
    std::uint32_t value = 99;
    ASSERT_EQ(target->GetOption(0, 32, &value), KOLT_OK);
    EXPECT_EQ(value, c.readBack);
  }
  const auto prints = TakeHostPrints();
  // The first print belongs to the first row, where value 1 limits stepping to the current thread.
  // The option thus runs opposite to the custom command, whose OFF prints the same line.
  ASSERT_FALSE(prints.empty());
  EXPECT_EQ(prints.front(),
            "INFO: Debugger is configured to only release the current thread when single-stepping");

  VeskSim_FailAlways(VESK_SERVICE_RUNCONTROLCONFIGURATION, VESKSIM_ANY, VESK_E_NOT_SUPPORTED, "no");
  // When the library refuses the change, both the option and the custom command return KOLT_FAILED
  // and throw nothing.
  EXPECT_EQ(target->SetOption(0, 32, 1), KOLT_FAILED);
  EXPECT_EQ(target->Custom("RELEASEALLTHREADSWHILESTEPPING=ON"), KOLT_FAILED);
}

TEST_F(TargetControlRun, SteppingScopeWhileTheLibraryCannotSayItIsConnected) {
  VeskSim_FailAlways(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_CONNECTION_STATUS, VESK_E_TIMEOUT, "slow");
  // The option is accepted although the connection status cannot be read, but the library's step
  // mode is left alone: no call reaches the configuration service.
  EXPECT_EQ(target->SetOption(0, 32, 1), KOLT_OK);
  EXPECT_EQ(CountOf(VESK_SERVICE_RUNCONTROLCONFIGURATION, VESKSIM_ANY), 0u);
}

TEST_F(TargetControlRun, CustomCommandsCountOnlyAtTheStartInAnyCase) {
  struct CustomCase {
    const char* command;
    std::vector<std::string> prints;
    std::uint32_t stepMode;  // after the command
  };
  // The rows run in order and share the step mode, so each stepMode is also the state the next row
  // starts from. After "=off" the mode is 0 and the bare query prints OFF without changing it;
  // "=on" then brings it back to 1. A leading space or other character makes the command unknown,
  // which still returns KOLT_OK but prints and changes nothing.
  const std::vector<CustomCase> cases = {
      {"kolttype", {"VESK-KOLT"}, 1},
      {" KOLTTYPE", {}, 1},
      {"xKOLTTYPE", {}, 1},
      {"releaseallthreadswhilestepping=off",
       {"INFO: Debugger is configured to only release the current thread when single-stepping"},
       0},
      {"ReleaseAllThreadsWhileStepping", {"OFF"}, 0},
      {"releaseallthreadswhilestepping=on",
       {"INFO: Debugger is configured to release all threads when single-stepping"},
       1},
      {"RELEASEALLTHREADSWHILESTEPPING", {"ON"}, 1},
      {"-RELEASEALLTHREADSWHILESTEPPING=OFF", {}, 1},
      {"writetolog hello", {}, 1},
      {"", {}, 1},
  };
  // Option value 0 sets step mode 1, the state the first rows expect. Setting it prints a line,
  // which is dropped before the loop so that it does not count for the first command.
  ASSERT_EQ(target->SetOption(0, 32, 0), KOLT_OK);
  TakeHostPrints();
  for (const CustomCase& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(target->Custom(c.command), KOLT_OK);
    EXPECT_EQ(TakeHostPrints(), c.prints);
    EXPECT_EQ(VeskSim_GetStepMode(VESKSIM_DEFAULT_CORE_GROUP), c.stepMode);
  }
}

TEST_F(TargetControlRun, ResetTypes) {
  struct ResetCase {
    kolt_s_reset reset;
    KoltErrorCode failure;  // 0: succeeds
    std::uint32_t platformResets;
    std::uint32_t powerCycles;
    bool portReset;
  };
  // Type 0 makes a platform reset, 1 a port write and 2 a power cycle, each without touching the
  // other two ways. Type 3 is refused with code 38 with or without force, and force makes no
  // difference to type 1 either.
  const std::vector<ResetCase> cases = {
      {{0, 0}, 0, 1, 0, false},  {{1, 0}, 0, 0, 0, true},   {{2, 0}, 0, 0, 1, false},
      {{3, 0}, 38, 0, 0, false}, {{3, 1}, 38, 0, 0, false}, {{1, 1}, 0, 0, 0, true},
  };
  for (const ResetCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reset.type << "/" << c.reset.force);
    // The reset of the row before must have settled into a stopped target before the log is
    // cleared and the next reset begins.
    ASSERT_EQ(SettledStatus().runState, KOLT_RUNSTATE_STOPPED);
    VeskSim_ClearCallLog();
    // The count before the reset is also the index of the next write. If n writes exist already,
    // the reset's own write is number n and the count becomes n + 1.
    const std::uint32_t portWrites = VeskSim_PortWriteCount();
    if (c.failure != 0) {
      EXPECT_EQ(FailureCode([&] { target->Reset(c.reset); }), c.failure);
    } else {
      EXPECT_EQ(target->Reset(c.reset), KOLT_OK);
    }
    EXPECT_EQ(CountOf(VESK_SERVICE_PLATFORMCONTROL, SlotOf(&Service_PlatformControl::ResetTarget)),
              c.platformResets);
    EXPECT_EQ(
        CountOf(VESK_SERVICE_PLATFORMCONTROL, SlotOf(&Service_PlatformControl::PowerCycleTarget)),
        c.powerCycles);
    if (c.portReset) {
      ASSERT_EQ(VeskSim_PortWriteCount(), portWrites + 1);
      VeskSim_PortWrite write = {};
      VeskSim_GetPortWrite(portWrites, &write);
      EXPECT_EQ(write.port, 0xCF9u);
      EXPECT_EQ(write.value, 6u);
    } else {
      EXPECT_EQ(VeskSim_PortWriteCount(), portWrites);
    }
  }
}

TEST_F(TargetControlRun, AFailedPortResetIsReportedAsAFailure) {
  VeskSim_FailAlways(VESK_SERVICE_MEMORY, SlotOf(&Service_Memory::WriteIO), VESK_E_INVALID_STATE,
                     "no");
  // A refused port write comes back as a return value, unlike the unsupported reset type, which is
  // thrown.
  EXPECT_EQ(target->Reset({1, 0}), KOLT_FAILED);
}

TEST_F(TargetControlRun, AThreadInADebugNotificationStubReadsAsDebug) {
  const std::uint8_t marker[8] = {0xF1, 0xEB, 0x03, 0xDE, 0xAD, 0x00, 0x90, 0x90};
  VeskSim_WritePhysical(VESKSIM_DEFAULT_RIP + 1, marker, sizeof(marker));
  ASSERT_EQ(target->Abort(), KOLT_OK);  // written behind the object's back: forget what it read
  // The check belongs to a stop: the thread halts anew.
  InjectRunControl(1, VESK_RunControlEvent_Type_Halt);
  const kolt_s_state status = SettledStatus();
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_DEBUG);
  EXPECT_EQ(status.breakCause, 0u);
  EXPECT_NE(status.threads, nullptr);
}

// The check reads the thread that stopped, not the one the debugger selected meanwhile: here the
// selected one runs in real mode, where no stub is looked for.
TEST_F(TargetControlRun, TheStubCheckOfAStopReadsTheThreadThatStopped) {
  const std::uint8_t marker[8] = {0xF1, 0xEB, 0x03, 0xDE, 0xAD, 0x00, 0x90, 0x90};
  VeskSim_WritePhysical(VESKSIM_DEFAULT_RIP + 1, marker, sizeof(marker));
  ASSERT_EQ(VeskSim_SetRegister(3, "cr0", 0x10), 1u);
  ASSERT_EQ(target->Go(nullptr), KOLT_OK);
  ASSERT_EQ(SettledStatus().runState, KOLT_RUNSTATE_RUNNING);
  kolt_s_thread_state third = {};
  third.threadIndex = 2;
  ASSERT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &third), KOLT_OK);
  ASSERT_EQ(target->Stop(), KOLT_OK);
  const kolt_s_state status = SettledStatus();
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_DEBUG);
  EXPECT_EQ(status.breakCause, 0u);
}

TEST_F(TargetControlRun, UnavailabilityIsStickyUntilAcknowledged) {
  ASSERT_EQ(target->DisConnect(), KOLT_OK);
  kolt_s_state status = ReadStatus();
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_NOT_RESPONDING);
  EXPECT_EQ(status.wasUnavailable, 2u);
  EXPECT_EQ(status.threads, nullptr);

  ConnectOrFail();
  // Connecting again does not clear the mark: the status still reports 2 until a caller
  // acknowledges it.
  EXPECT_EQ(ReadStatus().wasUnavailable, 2u);
  status = {};
  // The field works in both directions. The caller passes 1 to acknowledge the earlier loss, and
  // the same call already answers with 0.
  status.wasUnavailable = 1;
  ASSERT_EQ(target->Status(&status), KOLT_OK);
  EXPECT_EQ(status.wasUnavailable, 0u);
}

TEST_F(TargetControlRun, HardwareThreadCommands) {
  kolt_s_thread_state record = {};
  // The index counts from 0 while names and device ids count from 1, so index 2 selects "Thread 3"
  // and the register read below goes to device 3.
  record.threadIndex = 2;
  ASSERT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &record), KOLT_OK);
  kolt_s_thread_state current = {};
  ASSERT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_GETCURRENT, &current), KOLT_OK);
  EXPECT_STREQ(current.name, "Thread 3");
  EXPECT_EQ(current.next, nullptr);
  kolt_u_regval value = {};
  ASSERT_EQ(target->ReadRegister(KOLT_REG_RIP, &value), KOLT_OK);
  // The instruction pointer comes with the batch of its register view.
  const auto reads = CallsOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegisters));
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().deviceId, 3u);

  // With four threads the valid indexes are 0 to 3, so 4 is the first one past the end.
  record.threadIndex = 4;
  EXPECT_EQ(FailureCode([&] { target->HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &record); }),
            34u);

  // The caller supplies the chain and its length. Two records cannot hold four threads, so the
  // first two are filled in and code 61 is thrown afterwards, with the caller's links left intact.
  kolt_s_thread_state chain[2] = {};
  chain[0].next = &chain[1];
  EXPECT_EQ(FailureCode([&] { target->HardwareThreadCommand(KOLT_HWTHREAD_GETALL, chain); }), 61u);
  EXPECT_STREQ(chain[0].name, "Thread 1");
  EXPECT_STREQ(chain[1].name, "Thread 2");
  EXPECT_EQ(chain[0].next, &chain[1]);

  // An unknown command is a returned failure, whereas a missing record is thrown as code 1.
  EXPECT_EQ(target->HardwareThreadCommand(static_cast<kolt_e_hwthreadcmd>(7), &record),
            KOLT_FAILED);
  EXPECT_EQ(FailureCode([&] { target->HardwareThreadCommand(KOLT_HWTHREAD_GETCOUNT, nullptr); }),
            1u);
}

TEST_F(TargetControlRun, RunControlNeedsTheConnection) {
  ASSERT_EQ(target->DisConnect(), KOLT_OK);
  // A real record is passed so that the missing connection, code 15, is what fails the command and
  // not a null record.
  kolt_s_thread_state record = {};
  const std::vector<std::function<void()>> operations = {
      [&] { target->Go(nullptr); },
      [&] { target->Stop(); },
      [&] { target->Step(1, 0, 0); },
      [&] {
        target->Reset({0, 0});
      },
      [&] { target->Abort(); },
      [&] { target->HardwareThreadCommand(KOLT_HWTHREAD_GETCOUNT, &record); },
  };
  for (const auto& operation : operations) EXPECT_EQ(FailureCode(operation), 15u);
}

TEST_F(TargetControlRun, TwoObjectsKeepTheirOwnThreadRecords) {
  auto second = std::make_shared<KOLTVESK::VESKKOLTSorvane>(veskApi, 1);
  kolt_s_con secondBlock = {};
  secondBlock.clientName = "second";
  secondBlock.arguments = "";
  ASSERT_EQ(second->Connect(&secondBlock), KOLT_OK);

  const kolt_s_state first = ReadStatus();
  kolt_s_state other = {};
  ASSERT_EQ(second->Status(&other), KOLT_OK);
  // Each object hands out a chain of its own, so the two heads differ although both describe the
  // same four threads.
  EXPECT_NE(first.threads, other.threads);
  EXPECT_EQ(Names(first).size(), 4u);
  EXPECT_EQ(Names(other).size(), 4u);
  // The chain behind a status belongs to the object that filled it. Destroying the second object
  // must leave the first chain readable; from here on other.threads must not be followed.
  second.reset();
  EXPECT_EQ(Names(first).size(), 4u);
}

}  // namespace
}  // namespace exdivesk::test
