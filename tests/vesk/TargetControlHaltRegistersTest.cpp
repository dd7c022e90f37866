// A status that finds the current thread's record changed empties the caches and takes over the
// registers the thread's tracker read for its halt, so that its debug-notification check asks
// the target only for the bytes after the instruction pointer; values read before the object
// wrote to the target, ran it or reset it are never taken over.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdivesk::test {
namespace {

constexpr std::uint32_t kCurrent = 1;

class TargetControlHaltRegisters : public TargetControlSimFixture {
 protected:
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    ConnectToHaltedThreads();
    // The object's operations post no events: the trackers see only the halts given here.
    VeskSim_SetAutoEvents(0);
  }

  // A halt of the current thread, processed by its tracker (the question for the current
  // thread's record waits until it is) and not yet seen by a status.
  void HaltCurrentThread() {
    for (std::uint32_t id = 1; id <= 4; ++id) VeskSim_SetHalted(id, 1);
    VESK_RunControlEvent halt = {};
    halt.did = kCurrent;
    halt.type = VESK_RunControlEvent_Type_Halt;
    VeskSim_InjectRunControlEvent(&halt, nullptr);
    ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
    kolt_s_thread_state record = {};
    ASSERT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_GETCURRENT, &record), KOLT_OK);
  }

  // Register reads that went to the target, alone or in batches.
  static std::uint64_t RegisterReads() {
    return CountOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegister)) +
           CountOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegisters));
  }
  static std::uint64_t MemoryReads() { return CountOf(VESK_SERVICE_MEMORY, VESKSIM_ANY); }

  // A status read that finds the halted record; the register-cache lines it logged, each from
  // the text on.
  std::vector<std::string> StoppedStatusLines() {
    KoltLogCapture log;
    VeskSim_ClearCallLog();
    EXPECT_EQ(ReadStatus().runState, KOLT_RUNSTATE_STOPPED);
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines()) {
      const auto at = line.find("Regcache");
      if (at != std::string::npos) lines.push_back(line.substr(at));
    }
    return lines;
  }
};

TEST_F(TargetControlHaltRegisters, TheCheckOfAChangedStatusReadsOnlyTheBytesAfterThePc) {
  // A new instruction pointer, which only a read after the halt can know.
  constexpr std::uint64_t kNewRip = VESKSIM_DEFAULT_RIP + 0x30;
  ASSERT_EQ(VeskSim_SetRegister(kCurrent, "rip", kNewRip), 1u);
  HaltCurrentThread();
  const std::vector<std::string> takenOver = StoppedStatusLines();
  EXPECT_EQ(RegisterReads(), 0u);
  EXPECT_EQ(MemoryReads(), 1u);
  VeskSim_ClearCallLog();
  kolt_u_regval rip = {};
  ASSERT_EQ(target->ReadRegister(KOLT_REG_RIP, &rip), KOLT_OK);
  EXPECT_EQ(rip.u64, kNewRip);
  EXPECT_EQ(RegisterReads(), 0u);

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
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    HaltCurrentThread();
    try {
      change.operation();
    } catch (const KOLTStdException& failure) {
      FAIL() << KoltErrorText(failure);
    }
    // The threads are halted again, without events: the trackers still hold the halt's record.
    for (std::uint32_t id = 1; id <= 4; ++id) VeskSim_SetHalted(id, 1);
    StoppedStatusLines();
    EXPECT_GT(RegisterReads(), 0u);
  }
}

}  // namespace
}  // namespace exdivesk::test
