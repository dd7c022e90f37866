/*
 * Keeps power, reset and reconfiguration as three separate flags in the thread record and derives
 * availability from all of them together. An event updates its own flag first, so a target powered
 * on while still in reset stays unavailable. The run state is then either forced to NotResponding
 * or kept, and the target is queried last, after a commit.
 */
#include "state/PlatformEventProcessor.h"

#include <string>

#include "core/KOLTLogger.h"
#include "state/ThreadRunState.h"

namespace KOLTVESK {

PlatformEventProcessor::~PlatformEventProcessor() = default;

void PlatformEventProcessor::ProcessEvent(const TargetEvent& event,
                                          Transaction<ThreadState>* transaction,
                                          ThreadState* state) {
  std::string unavailableText;
  bool reconfigurationCompleted = false;
  switch (event.kind) {
    case TargetEventKind::PowerOn:
      state->powered = true;
      break;
    case TargetEventKind::PowerOff:
      state->powered = false;
      unavailableText = "powered off";
      break;
    case TargetEventKind::ResetStarted:
      state->inReset = true;
      unavailableText = "resetting";
      break;
    case TargetEventKind::ResetEnded:
      state->inReset = false;
      break;
    case TargetEventKind::ReconfigStarted:
      state->reconfiguring = true;
      unavailableText = "reconfiguring";
      break;
    case TargetEventKind::ReconfigCompleted:
      state->reconfiguring = false;
      reconfigurationCompleted = true;
      break;
    default:
      throw EventNotSupportedException();
  }

  bool askTarget = reconfigurationCompleted;
  if (state->powered && !state->inReset && !state->reconfiguring) {
    KOLT_LOG_LINE("PlatformEventProcessor::ProcessEvent", "Target is reconfigured");
    // PowerOff followed by PowerOn: the first left NotResponding, so the second asks; a thread
    // recorded as Running is not asked.
    askTarget = askTarget || state->runState == ThreadRunState::NotResponding;
  } else {
    state->wasUnavailable = true;
    state->runState = ThreadRunState::NotResponding;
    state->threadInfo.pcValid = 0;
    state->threadInfo.breakCause = KOLT_BREAK_NONE;
    state->SetStateText(unavailableText);
    KOLT_LOG_LINE("PlatformEventProcessor::ProcessEvent", "Target is in reconfiguring state");
  }
  if (!askTarget) return;

  KOLT_LOG_LINE("PlatformEventProcessor::ProcessEvent",
                "Target state will be determine using manual check");
  // Commit before the query: if CheckRunStatus throws, the tracker's rollback returns to this
  // point and the flag change survives.
  transaction->Commit();
  CheckRunStatus(state);
}

}  // namespace KOLTVESK
