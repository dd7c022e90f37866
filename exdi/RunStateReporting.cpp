/*
 * Picks the thread whose stop the debugger hears about and maps its break cause to a halt reason.
 * The choice depends on the program counter check passing first. The returned thread points into
 * the status's own list, so it lives no longer than that list.
 */
#include "exdi/RunStateReporting.h"

HALT_REASON_TYPE HaltReasonForBreakCause(uint32_t breakCause) {
  switch (breakCause) {
    case KOLT_BREAK_NONE:
    case KOLT_BREAK_RESET:
    case KOLT_BREAK_HLT:
      return hrUser;
    case KOLT_BREAK_BREAKPOINT:
    case KOLT_BREAK_WATCHPOINT:
    case KOLT_BREAK_OS:
    case KOLT_BREAK_PM_REDIRECTION:
      return hrBp;
    case KOLT_BREAK_EXCEPTION:
      return hrException;
    case KOLT_BREAK_SINGLE_STEP:
      return hrStep;
    default:
      return hrUnknown;
  }
}

const char* HaltReasonName(HALT_REASON_TYPE reason) {
  // A negative value would wrap to a huge index, so one bounds test covers both ends.
  const auto index = static_cast<size_t>(reason);
  return index < HaltReasonNames.size() ? HaltReasonNames[index] : HaltReasonNames[hrUnknown];
}

StatusWords WordsOf(const kolt_s_state& status) {
  return {status.runState, status.breakCause, status.hitBreakpointId};
}

bool AllThreadsHaveValidPc(const kolt_s_state& status) {
  for (const kolt_s_thread_state* thread = status.threads; thread != nullptr;
       thread = thread->next) {
    if (thread->pcValid != KOLT_OK) {
      return false;
    }
  }
  return true;
}

kolt_s_thread_state* ChooseInterestingThread(kolt_s_state& status) {
  kolt_s_thread_state* first = status.threads;
  if (first == nullptr) {
    return nullptr;
  }
  if (!AllThreadsHaveValidPc(status)) {
    // Without every thread's position the stop cannot be attributed; report a plain halt.
    first->breakCause = KOLT_BREAK_HLT;
    // The caller's record has been changed, so HaltReasonForBreakCause now gives hrUser for this
    // thread.
    return first;
  }
  // The first thread of each interesting cause, in list order.
  std::array<kolt_s_thread_state*, InterestingStopReasons.size()> firstOfCause{};
  for (kolt_s_thread_state* thread = first; thread != nullptr; thread = thread->next) {
    for (size_t rank = 0; rank < InterestingStopReasons.size(); ++rank) {
      if (thread->breakCause == InterestingStopReasons[rank] && firstOfCause[rank] == nullptr) {
        firstOfCause[rank] = thread;
      }
    }
  }
  // Rank beats list order: with threads BREAKPOINT, then SINGLE_STEP, slot 0 holds the second
  // thread, and it wins.
  for (kolt_s_thread_state* candidate : firstOfCause) {
    if (candidate != nullptr) {
      return candidate;
    }
  }
  return first;
}
