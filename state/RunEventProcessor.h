// Go: the thread runs. Nothing is asked of the target; the execution mode stays as it was.
#pragma once

#include "state/EventProcessor.h"

namespace KOLTVESK {

class RunEventProcessor : public EventProcessor {
 public:
  using EventProcessor::EventProcessor;
  ~RunEventProcessor() override;

  void ProcessEvent(const TargetEvent& event, Transaction<ThreadState>* transaction,
                    ThreadState* state) override;
};

}  // namespace KOLTVESK
