// Power, reset and reconfiguration: they change whether the target is available. An unavailable
// target makes the thread NotResponding; once available again, a thread that was NotResponding
// (or any thread after a completed reconfiguration) is asked for its run status.
#pragma once

#include "state/EventProcessor.h"

namespace KOLTVESK {

class PlatformEventProcessor : public EventProcessor {
 public:
  using EventProcessor::EventProcessor;
  ~PlatformEventProcessor() override;

  void ProcessEvent(const TargetEvent& event, Transaction<ThreadState>* transaction,
                    ThreadState* state) override;
};

}  // namespace KOLTVESK
