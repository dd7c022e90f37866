// BreakpointHit, Break and Halt: the thread stopped. It is marked NotResponding and committed
// first, so that a failure while asking the target leaves it that way.
#pragma once

#include "state/EventProcessor.h"

namespace KOLTVESK {

class HaltEventProcessor : public EventProcessor {
 public:
  using EventProcessor::EventProcessor;
  ~HaltEventProcessor() override;

  void ProcessEvent(const TargetEvent& event, Transaction<ThreadState>* transaction,
                    ThreadState* state) override;

  // Break events: the break type (or, when empty, the break name) gives the cause and the text.
  static void ClassifyBreakReason(const TargetEvent& event, ThreadState* state);

 private:
  void ApplyBreakpointHit(const TargetEvent& event, ThreadState* state);
};

}  // namespace KOLTVESK
