// A status that finds the current thread's record changed empties the caches and takes over the
// registers the thread's tracker read for its halt, so that its debug-notification check asks
// the target only for the bytes after the instruction pointer. What the check does not take goes
// with the status, and a thread that is not halted any more answers none of it; values read
// before a write, a run or a reset, through this object or another one on the same library
// connection, are never taken over.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdivesk::test {
namespace {

constexpr std::uint32_t kCurrent = 1;

// The current thread runs again; the library has delivered the event.
void RunAgain() {
  VeskSim_SetHalted(kCurrent, 0);
  VESK_RunControlEvent go = {};
  go.did = kCurrent;
  go.type = VESK_RunControlEvent_Type_Go;
  VeskSim_InjectRunControlEvent(&go, nullptr);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
}

class TargetControlHaltRegisters : public TargetControlSimFixture {
 protected:
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    ConnectToHaltedThreads();
    // The object's operations post no events: the trackers see only the halts given here.
    VeskSim_SetAutoEvents(0);
  }

  // A halt of the current thread, processed by the tracker of the object that takes the
  // library's events (the question for the current thread's record waits until it is), and not
  // yet seen by a status.
  void HaltCurrentThread() { HaltCurrentThread(*target); }
  static void HaltCurrentThread(KOLTVESK::VESKKOLTSorvane& object) {
    for (std::uint32_t id = 1; id <= 4; ++id) VeskSim_SetHalted(id, 1);
    VESK_RunControlEvent halt = {};
    halt.did = kCurrent;
    halt.type = VESK_RunControlEvent_Type_Halt;
    VeskSim_InjectRunControlEvent(&halt, nullptr);
    ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
    kolt_s_thread_state record = {};
    ASSERT_EQ(object.HardwareThreadCommand(KOLT_HWTHREAD_GETCURRENT, &record), KOLT_OK);
  }

  // Register reads that went to the target, alone or in batches.
  static std::uint64_t RegisterReads() {
    return CountOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegister)) +
           CountOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegisters));
  }
  static std::uint64_t MemoryReads() { return CountOf(VESK_SERVICE_MEMORY, VESKSIM_ANY); }

  // A status read that finds the halted record; the register-cache lines it logged, each from
  // the text on.
  std::vector<std::string> StoppedStatusLines() { return StoppedStatusLines(*target); }
  static std::vector<std::string> StoppedStatusLines(KOLTVESK::VESKKOLTSorvane& object) {
    KoltLogCapture log;
    VeskSim_ClearCallLog();
    kolt_s_state status = {};
    EXPECT_EQ(object.Status(&status), KOLT_OK);
    EXPECT_EQ(status.runState, KOLT_RUNSTATE_STOPPED);
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
      const auto at = line.find("Regcache");
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }
};

TEST_F(TargetControlHaltRegisters, TheCheckOfAChangedStatusReadsOnlyTheBytesAfterThePc) {
  HaltCurrentThread();
  const std::vector<std::string> takenOver = StoppedStatusLines();
  EXPECT_EQ(RegisterReads(), 0u);
  EXPECT_EQ(MemoryReads(), 1u);

  // The same check with every register read from the target (a write of a value the register
  // already holds keeps the tracker's values from being taken over) logs the same lines.
  HaltCurrentThread();
  kolt_u_regval ds = {};
  ASSERT_EQ(target->ReadRegister(KOLT_REG_DS, &ds), KOLT_OK);
  ASSERT_EQ(target->WriteRegister(KOLT_REG_DS, &ds), KOLT_OK);
  const std::vector<std::string> readAgain = StoppedStatusLines();
  EXPECT_GT(RegisterReads(), 0u);
  EXPECT_FALSE(takenOver.empty());
  EXPECT_EQ(takenOver, readAgain);
}

// The halt's values that the check did not take (the instruction pointer, CR4) are not kept past
// the status: a later read asks the target, which may have changed meanwhile or be running.
TEST_F(TargetControlHaltRegisters, WhatTheCheckDidNotTakeIsNotKeptPastTheStatus) {
  constexpr std::uint64_t kNewRip = VESKSIM_DEFAULT_RIP + 0x30;
  ASSERT_EQ(VeskSim_SetRegister(kCurrent, "rip", kNewRip), 1u);
  HaltCurrentThread();
  StoppedStatusLines();
  ASSERT_EQ(RegisterReads(), 0u);

  // Changed from outside the debugger after the halt.
  std::uint64_t cr4 = 0;
  ASSERT_EQ(VeskSim_GetRegister(kCurrent, "cr4", &cr4), 1u);
  ASSERT_EQ(VeskSim_SetRegister(kCurrent, "cr4", cr4 | 0x80), 1u);
  kolt_u_regval value = {};
  ASSERT_EQ(target->ReadRegister(KOLT_REG_CR4, &value), KOLT_OK);
  EXPECT_EQ(value.u64, cr4 | 0x80);

  // Running again since the halt: the instruction pointer is refused like any other register.
  HaltCurrentThread();
  StoppedStatusLines();
  RunAgain();
  // The question for the current thread's record waits until its tracker has seen the run.
  kolt_s_thread_state record = {};
  ASSERT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_GETCURRENT, &record), KOLT_OK);
  for (const kolt_e_regid id : {KOLT_REG_RAX, KOLT_REG_RIP}) {
    SCOPED_TRACE(id);
    std::uint32_t code = 0;
    try {
      target->ReadRegister(id, &value);
    } catch (const KOLTStdException& refusal) {
      code = refusal.Code();
    }
    EXPECT_EQ(code, 36u);
  }
}

// A target-control object whose debug-notification check of a status starts only after the
// thread has run again.
class RunningBeforeTheCheck : public KOLTVESK::VESKKOLTSorvane {
 public:
  using VESKKOLTSorvane::VESKKOLTSorvane;
  kolt_e_ret CheckForDebugNotification(s_KOLTaddr* ip, uint32_t* found) override {
    if (std::exchange(runFirst, false)) {
      RunAgain();
      KOLTVESK::ThreadState state;
      EXPECT_TRUE(stateManagers->GetThreadState(kCurrent, false, &state));
      EXPECT_EQ(state.runState, KOLTVESK::ThreadRunState::Running);
    }
    return VESKKOLTSorvane::CheckForDebugNotification(ip, found);
  }
  bool runFirst = false;
};

TEST_F(TargetControlHaltRegisters, AThreadNoLongerHaltedAnswersNothingTakenOverFromItsHalt) {
  auto running = std::make_shared<RunningBeforeTheCheck>(veskApi, 1);
  target = running;
  ConnectToHaltedThreads();
  VeskSim_SetAutoEvents(0);
  HaltCurrentThread();
  running->runFirst = true;
  KoltLogCapture log;
  VeskSim_ClearCallLog();
  ReadStatus();
  // The check read nothing: its first register was refused as the running thread's, not
  // answered from the halt.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("Regcache"), std::string::npos) << line;
  }
}

TEST_F(TargetControlHaltRegisters, RegistersReadBeforeAWriteARunOrAResetAreNeverTakenOver) {
  struct Change {
    const char* name;
    std::function<void()> operation;
  };
  std::uint8_t byte = 0x5A;
  VeskSim_WritePhysical(0x2000, &byte, 1);
  s_KOLTaddr data = Linear(0x2000);
  s_KOLTaddr port = Port(0x80);
  kolt_u_regval value = {};
  kolt_struct_s_kuextreg msr = {};
  msr.Instruction = KOLT_KUEXT_MSR;
  msr.msr.msrIndex = 0x1B;
  const std::vector<Change> changes = {
      {"WriteRegister",
       [&] {
         value.u64 = 0x1234;
         target->WriteRegister(KOLT_REG_RAX, &value);
       }},
      {"WriteMem", [&] { target->WriteMem(&data, &byte, 1); }},
      {"WritePort", [&] { target->WritePort(&port, 1, &value); }},
      {"WriteMSR",
       [&] {
         kolt_u_regval apicBase = {};
         target->ReadKUExtendedRegister(&msr, &apicBase);
         target->WriteKUExtendedRegister(&msr, &apicBase);
       }},
      {"Go", [&] { target->Go(nullptr); }},
      {"Step", [&] { target->Step(1, 0, 0); }},
      {"Reset",
       [&] {
         target->Reset({0, 0});
       }},
  };
  const auto expectNothingTakenOver = [&](KOLTVESK::VESKKOLTSorvane& observer) {
    for (const Change& change : changes) {
      SCOPED_TRACE(change.name);
      HaltCurrentThread(observer);
      try {
        change.operation();
      } catch (const KOLTStdException& failure) {
        FAIL() << KoltErrorText(failure);
      }
      // The threads are halted again, without events: the trackers still hold the halt's record.
      for (std::uint32_t id = 1; id <= 4; ++id) VeskSim_SetHalted(id, 1);
      StoppedStatusLines(observer);
      EXPECT_GT(RegisterReads(), 0u);
    }
  };
  expectNothingTakenOver(*target);

  // A second object on the same library connection (which hands the library's events to it from
  // its connection on) sees the first one's changes of the target as much as its own.
  SCOPED_TRACE("seen by another object");
  auto other = std::make_shared<KOLTVESK::VESKKOLTSorvane>(veskApi, 1);
  kolt_s_con otherBlock = {};
  otherBlock.clientName = "WinDbg over test, second object";
  otherBlock.arguments = "";
  ASSERT_EQ(other->Connect(&otherBlock), KOLT_OK);
  expectNothingTakenOver(*other);
  other.reset();
}

// The change is noted once the operation is over: a halt whose tracker began to read the
// thread's registers while a write was still in the library may have read them before the write
// took effect, and is not taken over.
TEST_F(TargetControlHaltRegisters, AHaltReadWhileAWriteIsUnderWayIsNotTakenOver) {
  HaltCurrentThread();
  StoppedStatusLines();
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_REGISTER, SlotOf(&Service_Register::WriteRegister));
  rule.action = VESKSIM_ACTION_GATE;
  rule.times = 1;
  const std::uint32_t gate = VeskSim_AddRule(&rule);
  std::thread writer([this] {
    kolt_u_regval value = {};
    value.u64 = 0x1234;
    EXPECT_EQ(target->WriteRegister(KOLT_REG_RAX, &value), KOLT_OK);
  });
  const bool writing = VeskSim_WaitUntilBlocked(gate, 1, 5000) == 1u;
  VeskSim_ClearCallLog();
  VESK_RunControlEvent halt = {};
  halt.did = kCurrent;
  halt.type = VESK_RunControlEvent_Type_Halt;
  VeskSim_InjectRunControlEvent(&halt, nullptr);
  // The halt has taken its number: its reads have reached the library.
  const bool read = WaitUntil([] { return RegisterReads() > 0; });
  VeskSim_ReleaseRule(gate);
  writer.join();
  ASSERT_TRUE(writing);
  ASSERT_TRUE(read);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  StoppedStatusLines();
  EXPECT_GT(RegisterReads(), 0u);
}

}  // namespace
}  // namespace exdivesk::test
