// Which hardware thread's stop the server reports, with which halt reason, and how one run-state
// poll repeats its Status rounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exdi/RunStateReporting.h"

namespace {

// A halted status over thread records built from (break cause, pc valid) pairs; thread i gets
// index 0x10 + i and pc offset 0x1000 * (i + 1).
class HaltedStatus {
 public:
  // A row may give the cause alone: {3} has a valid pc, {3, false} has none.
  struct Thread {
    uint32_t breakCause;
    bool pcValid = true;
  };

  // The vector gets its full size at once, because the next links and the list head point into it
  // and a later growth would leave them dangling.
  explicit HaltedStatus(const std::vector<Thread>& threads) : records_(threads.size()) {
    for (size_t i = 0; i < threads.size(); ++i) {
      records_[i].threadIndex = static_cast<uint32_t>(0x10 + i);
      records_[i].pc.offset = 0x1000 * (i + 1);
      records_[i].pcValid = threads[i].pcValid ? uint32_t{KOLT_OK} : 0u;
      records_[i].breakCause = threads[i].breakCause;
      // The last record gets null, which ends the list; with two threads, record 0 points to
      // record 1 and record 1 to nothing.
      records_[i].next = i + 1 < threads.size() ? &records_[i + 1] : nullptr;
    }
    status_.runState = KOLT_RUNSTATE_STOPPED;
    status_.threads = records_.empty() ? nullptr : records_.data();
  }
  // A copy would get its own records, but its list head and links would still point into the
  // original's.
  HaltedStatus(const HaltedStatus&) = delete;
  HaltedStatus& operator=(const HaltedStatus&) = delete;

  kolt_s_state& Status() { return status_; }
  kolt_s_thread_state& Record(size_t position) { return records_[position]; }
  // The position of a record of the list; -1 for null or a foreign record.
  int PositionOf(const kolt_s_thread_state* record) const {
    // Records are compared by address, so an equal copy of a record does not count as one of the
    // list.
    for (size_t i = 0; i < records_.size(); ++i) {
      if (&records_[i] == record) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

 private:
  std::vector<kolt_s_thread_state> records_;
  kolt_s_state status_{};
};

struct ChoiceCase {
  const char* name;
  std::vector<HaltedStatus::Thread> threads;
  int chosen;               // position in the list
  uint32_t chosenCause;     // the chosen record's break cause afterwards
  HALT_REASON_TYPE reason;  // what the chosen thread is reported with
};

// Read together, the rows give a ranking: 8 before 3, 3 before 4, 6 before 2, and 2 before 0.
// Causes 1, 5 and 7 are not picked for their own sake; a thread with one of them is reported only
// as the first of the list, when no other thread has a ranked cause. The last row shows the
// exception: one missing pc makes the first thread's cause 8 become 2, so a step is reported as
// hrUser.
TEST(RunControlReportingTest, TheReportedThreadAndItsHaltReason) {
  const std::vector<ChoiceCase> cases = {
      {"step wins over an earlier breakpoint", {{3}, {8}}, 1, 8, hrStep},
      {"only an OS break: the first thread", {{5}}, 0, 5, hrBp},
      {"only cause 7: the first thread", {{7}}, 0, 7, hrException},
      {"breakpoint ranks above watchpoint, whatever the list order", {{0}, {4}, {3}}, 2, 3, hrBp},
      {"PM redirection ranks above HLT", {{2}, {6}}, 1, 6, hrBp},
      {"HLT ranks above no cause", {{0}, {2}}, 1, 2, hrUser},
      {"no cause ranks above an OS break", {{5}, {0}}, 1, 0, hrUser},
      {"no interesting cause: the first thread", {{1}, {7}, {5}}, 0, 1, hrUser},
      {"within a cause, list order", {{4}, {4}}, 0, 4, hrBp},
      {"an unknown cause", {{9}}, 0, 9, hrUnknown},
      {"a thread without a valid pc: the first thread as a plain halt",
       {{8}, {3, false}},
       0,
       2,
       hrUser},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, since choosing a thread may rewrite the first record.
    HaltedStatus status(c.threads);
    const kolt_s_thread_state* chosen = ChooseInterestingThread(status.Status());
    // A null choice gives -1, which no row expects, so the test ends here before the pointer is
    // used.
    ASSERT_EQ(status.PositionOf(chosen), c.chosen);
    EXPECT_EQ(chosen->breakCause, c.chosenCause);
    EXPECT_EQ(HaltReasonForBreakCause(chosen->breakCause), c.reason);
    // Only the first record may be rewritten, and only when a pc is missing.
    for (size_t i = 1; i < c.threads.size(); ++i) {
      EXPECT_EQ(status.Record(i).breakCause, c.threads[i].breakCause);
    }
  }
}

TEST(RunControlReportingTest, AnEmptyThreadListHasNoThreadToReport) {
  HaltedStatus status({});
  EXPECT_EQ(ChooseInterestingThread(status.Status()), nullptr);
  // With no threads there is none that lacks a pc. A true answer therefore does not promise a
  // thread to report, and the chosen pointer still needs its own null check.
  EXPECT_TRUE(AllThreadsHaveValidPc(status.Status()));
}

TEST(RunControlReportingTest, BreakCausesToHaltReasonsAndTheirNames) {
  struct ReasonCase {
    uint32_t breakCause;
    HALT_REASON_TYPE reason;
    std::string name;
  };
  // Mapping is separate from ranking: cause 5 gives hrBp here, although a thread with cause 0 is
  // chosen ahead of it.
  const std::vector<ReasonCase> cases = {
      {0, hrUser, "User"},
      {1, hrUser, "User"},
      {2, hrUser, "User"},
      {3, hrBp, "Breakpoint"},
      {4, hrBp, "Breakpoint"},
      {5, hrBp, "Breakpoint"},
      {6, hrBp, "Breakpoint"},
      {7, hrException, "Exception"},
      {8, hrStep, "Step"},
      {9, hrUnknown, "Unknown"},
      {0xFFFFFFFF, hrUnknown, "Unknown"},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.breakCause);
    EXPECT_EQ(HaltReasonForBreakCause(c.breakCause), c.reason);
    EXPECT_EQ(HaltReasonName(HaltReasonForBreakCause(c.breakCause)), c.name);
  }
  EXPECT_STREQ(HaltReasonName(hrNone), "None");
  // A value beyond the named reasons still yields printable text.
  EXPECT_STREQ(HaltReasonName(static_cast<HALT_REASON_TYPE>(6)), "Unknown");
}

// A scripted sequence of Status answers: each round takes the next (the last repeats); a failed
// answer leaves the record as it was and reports the failure. A forced halt is refused once the
// script has allowed as many as it says.
struct PollCase {
  enum Answer { Running, HaltedValid, HaltedInvalidPc, Failed };
  const char* name;
  std::vector<Answer> answers;
  // Counts only granted halts: with 2, the third request is refused.
  int haltsAllowed;
  int reads;
  int forcedHalts;
  PollOutcome outcome;
  uint32_t runState;  // of the record afterwards
  bool threadList;    // the record still names a thread list afterwards
};

// A poll has at most eleven rounds. While a pc stays missing, a halt follows each read, the last
// included, hence 11 reads and 11 halts. If the eleventh read finds the target running, only the
// ten earlier rounds forced one. With two halts allowed, the third round is refused and ends the
// poll after 3 reads and 2 halts.
TEST(RunControlReportingTest, OnePollReadsUntilEveryHaltedThreadHasAValidPc) {
  using enum PollCase::Answer;
  // More than eleven rounds can ask for, so the halt is never refused in these rows.
  constexpr int ANY = 100;
  const std::vector<PollCase> cases = {
      {"halted and valid: one round",
       {HaltedValid},
       ANY,
       1,
       0,
       PollOutcome::Settled,
       KOLT_RUNSTATE_STOPPED,
       true},
      {"running: eleven rounds, no halt forced",
       {Running},
       ANY,
       11,
       0,
       PollOutcome::Running,
       KOLT_RUNSTATE_RUNNING,
       true},
      {"running, then halted",
       {Running, HaltedValid},
       ANY,
       2,
       0,
       PollOutcome::Settled,
       KOLT_RUNSTATE_STOPPED,
       true},
      {"invalid pc for good: eleven rounds, each forcing a halt",
       {HaltedInvalidPc},
       ANY,
       11,
       11,
       PollOutcome::ThreadsWithoutPc,
       KOLT_RUNSTATE_STOPPED,
       true},
      {"invalid pc twice, then valid",
       {HaltedInvalidPc, HaltedInvalidPc, HaltedValid},
       ANY,
       3,
       2,
       PollOutcome::Settled,
       KOLT_RUNSTATE_STOPPED,
       true},
      {"no halt to be forced: the first round ends the poll",
       {HaltedInvalidPc},
       0,
       1,
       0,
       PollOutcome::ThreadsWithoutPc,
       KOLT_RUNSTATE_STOPPED,
       true},
      {"a halt refused after two: three rounds",
       {HaltedInvalidPc},
       2,
       3,
       2,
       PollOutcome::ThreadsWithoutPc,
       KOLT_RUNSTATE_STOPPED,
       true},
      {"running in the last round after invalid pcs",
       {HaltedInvalidPc, HaltedInvalidPc, HaltedInvalidPc, HaltedInvalidPc, HaltedInvalidPc,
        HaltedInvalidPc, HaltedInvalidPc, HaltedInvalidPc, HaltedInvalidPc, HaltedInvalidPc,
        Running},
       ANY,
       11,
       10,
       PollOutcome::Running,
       KOLT_RUNSTATE_RUNNING,
       true},
      {"a failed first Status ends the poll",
       {Failed},
       ANY,
       1,
       0,
       PollOutcome::StatusFailed,
       KOLT_RUNSTATE_STOPPED,
       false},
      {"a failed Status after a forced halt ends the poll without the stale thread list",
       {HaltedInvalidPc, Failed},
       ANY,
       2,
       1,
       PollOutcome::StatusFailed,
       KOLT_RUNSTATE_STOPPED,
       false},
      {"a failed Status while running ends the poll",
       {Running, Failed},
       ANY,
       2,
       0,
       PollOutcome::StatusFailed,
       KOLT_RUNSTATE_RUNNING,
       false},
  };
  for (const PollCase& c : cases) {
    SCOPED_TRACE(c.name);
    kolt_s_thread_state thread{};
    // After a failed first Status the record still holds this zeroed state, which the row expects
    // to equal KOLT_RUNSTATE_STOPPED. The outcome, not the run state, tells that the read failed.
    kolt_s_state status{};
    int reads = 0;
    int forcedHalts = 0;
    const PollOutcome outcome = PollStatusUntilSettled(
        status,
        [&](kolt_s_state& record) {
          // For {Running, HaltedValid} round 0 takes index 0, and later rounds stay at index 1.
          // The count goes up only after the lookup, and failed reads are counted too.
          const auto answer = c.answers[std::min<size_t>(reads, c.answers.size() - 1)];
          ++reads;
          // The record is left untouched, so it still names the list of an earlier round. The null
          // list expected after a failure must therefore come from the poll itself.
          if (answer == Failed) {
            return false;
          }
          record.runState = answer == Running ? KOLT_RUNSTATE_RUNNING : KOLT_RUNSTATE_STOPPED;
          thread.pcValid = answer == HaltedInvalidPc ? 0u : uint32_t{KOLT_OK};
          // Set for a running answer as well, which is why the rows that end in
          // PollOutcome::Running expect a list.
          record.threads = &thread;
          return true;
        },
        [&](const kolt_s_state& record) {
          // The halt callback must get the caller's own record, not a copy.
          EXPECT_EQ(&record, &status);
          if (forcedHalts == c.haltsAllowed) {
            return false;
          }
          ++forcedHalts;
          return true;
        });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(forcedHalts, c.forcedHalts);
    EXPECT_EQ(status.runState, c.runState);
    EXPECT_EQ(status.threads != nullptr, c.threadList);
  }
}

}  // namespace
