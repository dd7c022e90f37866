// How the server turns the target-control status into what the debugger is told: which hardware
// thread's stop is reported, the halt reason of a break cause, and the poll that waits for every
// halted thread to have a valid program counter.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "core/CKOLT.h"
#include "platform/exdi/ExdiVesk.h"

// The connection cookie handed to the debugger for its run-change callback; the same value must
// come back to unregister it.
inline constexpr DWORD RunChgConnectionCookie = 0x52434847;

// Texts of the halt reasons in log lines, indexed by HALT_REASON_TYPE.
inline constexpr std::array<const char*, 6> HaltReasonNames = {"None",       "User", "Exception",
                                                               "Breakpoint", "Step", "Unknown"};

// Break causes in the order in which the reporting thread is chosen.
inline constexpr std::array<uint32_t, 6> InterestingStopReasons = {
    KOLT_BREAK_SINGLE_STEP,    KOLT_BREAK_BREAKPOINT, KOLT_BREAK_WATCHPOINT,
    KOLT_BREAK_PM_REDIRECTION, KOLT_BREAK_HLT,        KOLT_BREAK_NONE};

// Rounds of one run-state poll, and the pause after forcing a halt.
inline constexpr int STATUS_POLL_ROUNDS = 11;
inline constexpr std::chrono::milliseconds FORCED_HALT_PAUSE{300};

// The halt reason reported for a thread's break cause.
HALT_REASON_TYPE HaltReasonForBreakCause(uint32_t breakCause);

// The log text of a halt reason ("Unknown" for a value outside the enumeration).
const char* HaltReasonName(HALT_REASON_TYPE reason);

// True when every record of the status's thread list has a valid program counter (also for an
// empty list).
bool AllThreadsHaveValidPc(const kolt_s_state& status);

// The thread whose stop is reported: with any thread lacking a valid program counter, the first
// thread, its break cause set to HLT (a plain halt); otherwise the first thread of the first
// cause in InterestingStopReasons; otherwise the first thread. Null for an empty thread list.
kolt_s_thread_state* ChooseInterestingThread(kolt_s_state& status);

// What the debugger was last told of the run state; before the first report nothing is known.
struct ReportedRunState {
  RUN_STATUS_TYPE status = rsUnknown;
  HALT_REASON_TYPE reason = hrUnknown;
  ADDRESS_TYPE address = 0;
  DWORD processor = 0;
};

// The words of a status that tell one stop from another: a status whose words equal those of
// the last reported one is no change.
struct StatusWords {
  uint32_t runState = 0;
  uint32_t breakCause = 0;
  uint32_t hitBreakpointId = 0;

  bool operator==(const StatusWords&) const = default;
};

StatusWords WordsOf(const kolt_s_state& status);

// How one run-state poll ended.
enum class PollOutcome {
  Settled,           // halted, every thread with a valid program counter
  Running,           // still running (or pending) in the last round
  ThreadsWithoutPc,  // halted, but some thread still lacks a valid program counter
  StatusFailed,      // a Status call failed: the record tells nothing of the target
};

// One run-state poll into status: up to STATUS_POLL_ROUNDS rounds of readStatus(status), which
// answers false when the Status call failed; a running status is read again at once; a halted
// one ends the poll unless some thread lacks a valid program counter, in which case
// forceHalt(status) halts and pauses before the next round, or answers false when no halt is to
// be forced for this status, which ends the poll. A failed call ends the poll at once and drops
// the record's thread list: the records it pointed at are only valid until the next Status call,
// failed or not.
template <class ReadStatus, class ForceHalt>
PollOutcome PollStatusUntilSettled(kolt_s_state& status, ReadStatus&& readStatus,
                                   ForceHalt&& forceHalt) {
  for (int round = 0; round < STATUS_POLL_ROUNDS; ++round) {
    if (!readStatus(status)) {
      status.threads = nullptr;
      return PollOutcome::StatusFailed;
    }
    if (status.runState != KOLT_RUNSTATE_STOPPED) {
      continue;
    }
    if (AllThreadsHaveValidPc(status)) {
      return PollOutcome::Settled;
    }
    if (!forceHalt(static_cast<const kolt_s_state&>(status))) {
      return PollOutcome::ThreadsWithoutPc;
    }
  }
  return status.runState == KOLT_RUNSTATE_STOPPED ? PollOutcome::ThreadsWithoutPc
                                                  : PollOutcome::Running;
}
