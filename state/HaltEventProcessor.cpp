/*
 * Applies a stop event to one thread's state: commits it as NotResponding, then fills in Stopped
 * with a cause and a text, and finally runs the debug-notification check. The cause comes from the
 * target for a breakpoint hit, from the event's text for a break, and from either the text or the
 * earlier stop for a halt. ProcessEvent commits only the first step itself.
 */
#include "state/HaltEventProcessor.h"

#include <string>

#include "state/ITargetAccess.h"
#include "state/ThreadRunState.h"

namespace KOLTVESK {

HaltEventProcessor::~HaltEventProcessor() = default;

void HaltEventProcessor::ProcessEvent(const TargetEvent& event,
                                      Transaction<ThreadState>* transaction, ThreadState* state) {
  if (event.kind != TargetEventKind::BreakpointHit && event.kind != TargetEventKind::Break &&
      event.kind != TargetEventKind::Halt) {
    throw EventNotSupportedException();
  }
  // A halt of a thread that had already stopped for a cause of its own (the rest of the target
  // halted after it) does not hide why it stopped.
  const bool keepsItsCause = event.kind == TargetEventKind::Halt &&
                             state->runState == ThreadRunState::Stopped &&
                             state->threadInfo.breakCause != KOLT_BREAK_NONE;
  // Saved now because the cause is reset below, before the switch can decide to restore it.
  const std::uint32_t earlierCause = state->threadInfo.breakCause;
  const std::string earlierText = keepsItsCause ? std::string(state->StateText()) : std::string();
  state->runState = ThreadRunState::NotResponding;
  transaction->Commit();

  state->runState = ThreadRunState::Stopped;
  // Cleared so that a break whose text matches no known reason ends without a cause instead of
  // showing a stale one.
  state->threadInfo.breakCause = KOLT_BREAK_NONE;
  UpdateExecutionMode(state);
  switch (event.kind) {
    case TargetEventKind::BreakpointHit:
      ApplyBreakpointHit(event, state);
      break;
    case TargetEventKind::Break:
      ClassifyBreakReason(event, state);
      break;
    default:
      // After a breakpoint hit, a following Halt restores the breakpoint cause and the text
      // "breakpoint hit".
      if (keepsItsCause) {
        state->threadInfo.breakCause = earlierCause;
        state->SetStateText(earlierText);
      } else if (event.breakType.empty()) {
        state->SetStateText("stopped");
      } else {
        state->SetStateText(event.breakType);
        if (event.breakType == "HLT") state->threadInfo.breakCause = KOLT_BREAK_HLT;
      }
      break;
  }
  CheckForDebugNotification(state);
}

void HaltEventProcessor::ApplyBreakpointHit(const TargetEvent& event, ThreadState* state) {
  // Preset because GetBreakpointInfo leaves the kind alone for a type without one; such a
  // breakpoint counts as a code breakpoint.
  std::uint32_t kind = TARGET_BREAKPOINT_CODE;
  std::uint32_t koltId = 0;
  if (!Access().GetBreakpointInfo(event.libraryBreakpointId, kind, koltId)) {
    throw std::runtime_error("Failed to get breakpoint info for breakpoint ID: " +
                             std::to_string(event.libraryBreakpointId) +
                             ". Error: " + Access().GetLastErrorText());
  }
  state->koltBreakpointId = koltId;
  switch (kind) {
    case TARGET_BREAKPOINT_CODE:
      state->threadInfo.breakCause = KOLT_BREAK_BREAKPOINT;
      break;
    case TARGET_BREAKPOINT_DATA:
      state->threadInfo.breakCause = KOLT_BREAK_WATCHPOINT;
      break;
    default:
      throw std::runtime_error("Unsupported breakpoint type was reported by GetBreakpointInfo()");
  }
  state->SetStateText("breakpoint hit");
}

void HaltEventProcessor::ClassifyBreakReason(const TargetEvent& event, ThreadState* state) {
  const std::string& reason = event.breakType.empty() ? event.breakName : event.breakType;
  // STEP is tested first, so a text containing both "step" and "VM" is a single step. Without a
  // match the cause stays as the caller left it.
  if (FindCaseInsensitive(reason, "STEP")) {
    state->threadInfo.breakCause = KOLT_BREAK_SINGLE_STEP;
  } else if (FindCaseInsensitive(reason, "SMM") || FindCaseInsensitive(reason, "VM") ||
             FindCaseInsensitive(reason, "Machine") || FindCaseInsensitive(reason, "Shutdown")) {
    state->threadInfo.breakCause = KOLT_BREAK_PM_REDIRECTION;
  }
  state->SetStateText(reason);
}

}  // namespace KOLTVESK
