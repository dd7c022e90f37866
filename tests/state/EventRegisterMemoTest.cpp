// The register reads of one event: every register is asked of the target once per event (in
// one batch per halt group where it can), the memo goes with each new event and with every
// register write, and a batch the library refuses gives way to reads one by one whose failures
// are the ones reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/EventProcessor.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/state/TrackerTestSupport.h"
#include "tests/support/RefusedRegisterCalls.h"

namespace KOLTVESK::tracking_test {
namespace {

constexpr std::uint32_t kThread = 1;
constexpr std::uint32_t kSingleRead = 4;  // Register service slots
constexpr std::uint32_t kBatchRead = 6;

std::vector<std::string> SingleRegisterReads() {
  std::vector<std::string> names;
  VeskSim_Call call;
  for (std::uint64_t i = 0; VeskSim_GetCall(i, &call) != 0; ++i) {
    if (call.service == VESK_SERVICE_REGISTER && call.slot == kSingleRead) {
      names.push_back(call.text);
    }
  }
  return names;
}

TEST(EventRegisterMemoTest, AHaltReadsEachRegisterOnceAndTheHaltGroupsInOneBatchEach) {
  SimulatedTarget target;
  TrackedThread thread(target.api, kThread);
  VeskSim_ClearCallLog();
  thread.manager->SignalNewEvent(Event(TargetEventKind::Halt, "HLT"));
  const ThreadState state = AwaitState(
      *thread.manager, [](const ThreadState& s) { return Is(s, ThreadRunState::Stopped, "HLT"); });
  ASSERT_TRUE(Is(state, ThreadRunState::Stopped, "HLT"));
  EXPECT_EQ(state.threadInfo.pc.offset, VESKSIM_DEFAULT_RIP);
  EXPECT_EQ(state.threadInfo.pc.segment, 0x10u);
  EXPECT_EQ(state.threadInfo.executionMode, 8u);

  // The execution-mode group and the linear-address group; EFER alone; the 8 bytes at pc.
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_REGISTER, kBatchRead), 2u);
  EXPECT_EQ(SingleRegisterReads(), std::vector<std::string>{"efer"});
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_MEMORY, VESKSIM_ANY), 1u);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);

  // The halted thread carries what the halt read, numbered after every earlier event.
  const HaltRegisterValues& carried = state.haltRegisters;
  EXPECT_GT(carried.readSequence, 0u);
  EXPECT_TRUE(carried.use64BitNames);
  EXPECT_EQ(carried.values.Entries().size(), 19u - 1u);  // all but EFER, an MSR
  for (const auto& [id, name] : {std::pair{KOLT_REG_RIP, "rip"}, std::pair{KOLT_REG_CR0, "cr0"},
                                 std::pair{KOLT_REG_GS_BASE, "gsbas"}}) {
    std::uint64_t value = 0;
    VESK_UINT64 simulated = 0;
    ASSERT_EQ(VeskSim_GetRegister(kThread, name, &simulated), 1u);
    ASSERT_TRUE(carried.values.Find(id, &value)) << name;
    EXPECT_EQ(value, simulated) << name;
  }

  // A run carries nothing.
  thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
  const ThreadState running = AwaitState(
      *thread.manager, [](const ThreadState& s) { return s.runState == ThreadRunState::Running; });
  ASSERT_EQ(running.runState, ThreadRunState::Running);
  EXPECT_TRUE(running.haltRegisters.values.Empty());
  EXPECT_EQ(running.haltRegisters.readSequence, 0u);
}

TEST(EventRegisterMemoTest, AFailedBatchGivesWayToSingleReadsWithTheirOwnFailures) {
  struct Case {
    const char* name;
    const char* batchFailure;  // the register whose item fails; null: the whole batch is refused
    bool csReadable;
  };
  for (const Case& c : {Case{"batch refused, every register readable", nullptr, true},
                        Case{"batch refused, cs unreadable", nullptr, false},
                        Case{"only cs's item fails", "cs", false}}) {
    SCOPED_TRACE(c.name);
    SimulatedTarget target;
    ASSERT_EQ(VeskSim_SetRegister(kThread, "rip", VESKSIM_DEFAULT_RIP + 0x40), 1u);
    TrackedThread thread(target.api, kThread);
    exdivesk::test::RefuseRegisterCalls(kBatchRead, c.batchFailure, "no batch");
    if (!c.csReadable) exdivesk::test::RefuseRegisterCalls(kSingleRead, "cs", "cs is unreadable");
    KoltLogCapture log;
    thread.manager->SignalNewEvent(Event(TargetEventKind::Halt, "HLT"));
    const ThreadRunState expected =
        c.csReadable ? ThreadRunState::Stopped : ThreadRunState::NotResponding;
    const ThreadState state = AwaitState(*thread.manager, [&](const ThreadState& s) {
      return s.runState == expected && (!c.csReadable || s.StateText() == "HLT");
    });
    ASSERT_EQ(state.runState, expected);
    if (c.csReadable) {
      EXPECT_EQ(state.threadInfo.pc.offset, VESKSIM_DEFAULT_RIP + 0x40);
      EXPECT_EQ(state.threadInfo.executionMode, 8u);
    } else {
      EXPECT_TRUE(state.haltRegisters.values.Empty()) << "a failed halt carries nothing";
      EXPECT_NE(log.Contents().find("Failed to read CS for thread with DID: 1. Error: "
                                    "cs is unreadable\n"),
                std::string::npos)
          << log.Contents();
    }
    EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
  }
}

// Reads CR4 twice, writes it, reads it again; what each read gave.
class ReadWriteReadProcessor : public EventProcessor {
 public:
  using EventProcessor::EventProcessor;
  void ProcessEvent(const TargetEvent&, Transaction<ThreadState>*, ThreadState* state) override {
    kolt_u_regval value = {};
    ReadRegister(*state, KOLT_REG_CR4, &value);
    ReadRegister(*state, KOLT_REG_CR4, &value);
    before = value.u64;
    value.u64 = before ^ 0x80;
    WriteRegister(*state, KOLT_REG_CR4, &value);
    ReadRegister(*state, KOLT_REG_CR4, &value);
    after = value.u64;
  }
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

TEST(EventRegisterMemoTest, TheMemoGoesWithEveryRegisterWriteAndEveryNewEvent) {
  SimulatedTarget target;
  auto queue = std::make_shared<EventQueue>();
  auto access = std::make_shared<VeskTargetAccess>(queue, target.api, nullptr);
  ReadWriteReadProcessor processor(queue, access);
  ThreadState state;
  state.did = kThread;
  state.is64Bit = true;
  Transaction<ThreadState> transaction(state);

  VeskSim_ClearCallLog();
  processor.Process(Event(TargetEventKind::Halt), &transaction, &state);
  EXPECT_EQ(processor.after, processor.before ^ 0x80);
  // The first read and the read after the write went to the target, each in its group's batch.
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_REGISTER, kBatchRead), 2u);

  // A new event reads what the target holds now.
  ASSERT_EQ(VeskSim_SetRegister(kThread, "cr4", 0x6F0), 1u);
  VeskSim_ClearCallLog();
  processor.Process(Event(TargetEventKind::Halt), &transaction, &state);
  EXPECT_EQ(processor.before, 0x6F0u);
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_REGISTER, kBatchRead), 2u);
}

}  // namespace
}  // namespace KOLTVESK::tracking_test
