/*
 * Applies Go to the record alone, clearing the program counter and break cause of the previous
 * halt, which no longer describe a running thread.
 */
#include "state/RunEventProcessor.h"

#include "state/ThreadRunState.h"

namespace KOLTVESK {

RunEventProcessor::~RunEventProcessor() = default;

void RunEventProcessor::ProcessEvent(const TargetEvent& event, Transaction<ThreadState>*,
                                     ThreadState* state) {
  // Rejects other kinds before the record is touched.
  if (event.kind != TargetEventKind::Go) throw EventNotSupportedException();
  state->runState = ThreadRunState::Running;
  state->threadInfo.pcValid = 0;
  state->threadInfo.breakCause = KOLT_BREAK_NONE;
  state->threadInfo.pc = s_KOLTaddr{};
  state->SetStateText("running");
}

}  // namespace KOLTVESK
