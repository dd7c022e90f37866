/*
 * Checks the value behaviour of the thread record: what a new one holds, what copying carries over
 * or drops, where long texts are cut, and how a transaction saves and restores a live record.
 * FilledState supplies a record unlike a new one and ExpectSameState compares two records field by
 * field, so a field lost in a copy or a rollback fails the test that uses the pair. The comparison
 * leaves out threadInfo.next, because a copy is meant to differ from its source there; the copy
 * test checks that pointer itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "state/BreakCause.h"
#include "state/ThreadState.h"
#include "state/Transaction.h"

namespace KOLTVESK {
namespace {

// A record with every field away from its initial value, so that a copy that drops any of them
// shows it.
ThreadState FilledState() {
  ThreadState state;
  state.did = 0x1234;
  state.threadIndex = 3;
  state.processorType = static_cast<ProcessorType>(12);
  state.coreClass = 2;
  state.runState = ThreadRunState::Stopped;
  state.koltBreakpointId = 0xAB;
  state.deviceType = "core-type";
  state.SetName("thread-3");
  state.SetStateText("breakpoint hit");
  state.threadInfo.threadIndex = 3;
  state.threadInfo.pc.kind = 1;
  state.threadInfo.pc.offset = 0xFFFFF80012345678ull;
  state.threadInfo.pc.segment = 0x10;
  state.threadInfo.pc.reserved1[2] = 0x77;  // "all of its bytes"
  state.threadInfo.pcValid = KOLT_TRUE;
  state.threadInfo.breakCause = static_cast<std::uint32_t>(BreakCause::Breakpoint);
  state.threadInfo.executionMode = EXECUTION_MODE_64BIT;
  state.is64Bit = true;
  state.changed = true;
  state.wasUnavailable = true;
  state.powered = true;
  state.inReset = true;
  state.reconfiguring = true;
  state.populated = true;
  state.initializationFailed = true;
  return state;
}

// A field added to the record needs a line here and a non-initial value in FilledState; with
// either missing, a copy that loses the field still passes.
void ExpectSameState(const ThreadState& actual, const ThreadState& expected) {
  EXPECT_EQ(actual.did, expected.did);
  EXPECT_EQ(actual.threadIndex, expected.threadIndex);
  EXPECT_EQ(actual.processorType, expected.processorType);
  EXPECT_EQ(actual.coreClass, expected.coreClass);
  EXPECT_EQ(actual.runState, expected.runState);
  EXPECT_EQ(actual.koltBreakpointId, expected.koltBreakpointId);
  EXPECT_EQ(actual.deviceType, expected.deviceType);
  EXPECT_EQ(actual.Name(), expected.Name());
  EXPECT_EQ(actual.StateText(), expected.StateText());
  EXPECT_EQ(actual.threadInfo.threadIndex, expected.threadInfo.threadIndex);
  // Compares raw bytes, so the 0x77 that FilledState puts into reserved1 must survive as well;
  // comparing kind, offset and segment alone would miss its loss.
  EXPECT_EQ(0, std::memcmp(&actual.threadInfo.pc, &expected.threadInfo.pc, sizeof(s_KOLTaddr)));
  EXPECT_EQ(actual.threadInfo.pcValid, expected.threadInfo.pcValid);
  EXPECT_EQ(actual.threadInfo.breakCause, expected.threadInfo.breakCause);
  EXPECT_EQ(actual.threadInfo.executionMode, expected.threadInfo.executionMode);
  EXPECT_EQ(actual.is64Bit, expected.is64Bit);
  EXPECT_EQ(actual.changed, expected.changed);
  EXPECT_EQ(actual.wasUnavailable, expected.wasUnavailable);
  EXPECT_EQ(actual.powered, expected.powered);
  EXPECT_EQ(actual.inReset, expected.inReset);
  EXPECT_EQ(actual.reconfiguring, expected.reconfiguring);
  EXPECT_EQ(actual.populated, expected.populated);
  EXPECT_EQ(actual.initializationFailed, expected.initializationFailed);
}

TEST(ThreadStateTest, NewRecordHoldsTheInitialValues) {
  const ThreadState state;
  EXPECT_EQ(state.did, 0u);
  EXPECT_EQ(state.threadIndex, 0u);
  EXPECT_EQ(state.processorType, 73u);
  EXPECT_EQ(state.coreClass, 5u);
  // Compared as a number, so renumbering the enumeration fails here even if the initial enumerator
  // keeps its name.
  EXPECT_EQ(static_cast<std::uint32_t>(state.runState), 6u);
  EXPECT_EQ(state.koltBreakpointId, 0u);
  EXPECT_EQ(state.deviceType, "<uninitialized>");
  EXPECT_EQ(state.Name(), "");
  EXPECT_EQ(state.StateText(), "");
  EXPECT_EQ(state.threadInfo.threadIndex, 0u);
  const s_KOLTaddr zeroAddress{};
  EXPECT_EQ(0, std::memcmp(&state.threadInfo.pc, &zeroAddress, sizeof(s_KOLTaddr)));
  EXPECT_EQ(state.threadInfo.pcValid, 0u);
  EXPECT_EQ(state.threadInfo.breakCause, 0u);
  EXPECT_EQ(state.threadInfo.executionMode, 0u);
  EXPECT_EQ(state.threadInfo.next, nullptr);
  EXPECT_FALSE(state.is64Bit || state.changed || state.wasUnavailable || state.powered ||
               state.inReset || state.reconfiguring || state.populated ||
               state.initializationFailed);
}

// Copy construction and assignment both copy every field and never carry the next pointer.
TEST(ThreadStateTest, CopiesKeepEveryFieldButLeaveNextNull) {
  // Only the address matters: it gives next a non-null value that a copy must not take over.
  kolt_s_thread_state elsewhere{};
  ThreadState source = FilledState();
  source.threadInfo.next = &elsewhere;

  const ThreadState constructed(source);
  ExpectSameState(constructed, source);
  EXPECT_EQ(constructed.threadInfo.next, nullptr);

  ThreadState assigned;
  // The target's own next is set too, so an assignment that merely skips the field, rather than
  // clearing it, fails.
  assigned.threadInfo.next = &elsewhere;
  assigned = source;
  ExpectSameState(assigned, source);
  EXPECT_EQ(assigned.threadInfo.next, nullptr);

  // The alias turns the assignment below into a self-assignment. It must keep all fields and still
  // clear next, so an operator that returns early for the same object would fail.
  ThreadState& self = assigned;
  assigned.threadInfo.next = &elsewhere;
  assigned = self;
  ExpectSameState(assigned, source);
  EXPECT_EQ(assigned.threadInfo.next, nullptr);
}

// Index 255 is kept for the terminator. 300 characters are well over the limit, and 256 is the
// shortest length that loses one.
TEST(ThreadStateTest, TextsAreCutTo255Characters) {
  ThreadState state;
  state.SetStateText(std::string(300, 's'));
  state.SetName(std::string(256, 'n'));
  EXPECT_EQ(state.StateText(), std::string(255, 's'));
  EXPECT_EQ(state.Name(), std::string(255, 'n'));
  EXPECT_EQ(state.threadInfo.stateText[255], '\0');

  // A shorter text written later leaves nothing of the longer one behind its terminator.
  state.SetStateText("stopped");
  EXPECT_EQ(state.StateText(), "stopped");
  // "stopped" fills indexes 0 to 6 and its terminator index 7, so index 8 would still hold an 's'
  // if only the new text were written.
  EXPECT_EQ(state.threadInfo.stateText[8], '\0');

  // A writer that filled the whole buffer without a terminator: copies still stop at 255.
  ThreadState unterminated;
  std::memset(unterminated.threadInfo.name, 'x', sizeof(unterminated.threadInfo.name));
  const ThreadState copy(unterminated);
  EXPECT_EQ(copy.Name(), std::string(255, 'x'));
  // The source holds 'x' at this index, so a copy that took over the buffer unchanged would fail
  // here.
  EXPECT_EQ(copy.threadInfo.name[255], '\0');
}

// The snapshot is taken at construction and replaced by Commit. The run state goes Running,
// NotResponding (committed), Stopped, and rollback gives NotResponding, not Running.
TEST(ThreadStateTransactionTest, RollbackReturnsToTheLastCommit) {
  ThreadState live;
  live.runState = ThreadRunState::Running;
  Transaction<ThreadState> transaction(live);

  live.runState = ThreadRunState::NotResponding;
  live.changed = true;
  transaction.Commit();
  live.runState = ThreadRunState::Stopped;
  live.SetStateText("halted");
  transaction.Rollback();

  EXPECT_EQ(live.runState, ThreadRunState::NotResponding);
  EXPECT_TRUE(live.changed);
  EXPECT_EQ(live.StateText(), "");
}

TEST(ThreadStateTransactionTest, RollbackWithoutCommitRestoresTheStart) {
  ThreadState live = FilledState();
  const ThreadState before = live;
  {
    Transaction<ThreadState> transaction(live);
    // Puts the fields back to their initial values through the live object itself, so the rollback
    // has to restore the complete record and not just a few fields.
    live = ThreadState();
    transaction.Rollback();
  }
  ExpectSameState(live, before);
}

// The destructor does not roll back: changes stay even though neither Commit nor Rollback was
// called.
TEST(ThreadStateTransactionTest, DestructionWithoutRollbackKeepsTheChanges) {
  ThreadState live;
  {
    Transaction<ThreadState> transaction(live);
    live.runState = ThreadRunState::Stopped;
    live.populated = true;
  }
  EXPECT_EQ(live.runState, ThreadRunState::Stopped);
  EXPECT_TRUE(live.populated);
}

}  // namespace
}  // namespace KOLTVESK
