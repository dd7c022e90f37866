#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/vesk/VeskApi.h"
#include "sim/frame/CallLog.h"
#include "sim/frame/ErrorTexts.h"
#include "sim/frame/FaultRules.h"
#include "sim/frame/LibraryState.h"

namespace vesksim {

// The one simulated library of the process. It is never destroyed: tables, ids and the event
// threads live until the process ends, and a reset only clears state.
class Simulator {
 public:
  static Simulator& Get();

  bool IsConnected();
  // Clears every piece of state (see VeskSim_Reset).
  void Reset();

  CallLog log;
  FaultRules rules;
  ErrorTexts errors;

  // Guards `state`. Outermost of the simulator's locks apart from the event dispatcher's (never
  // nested with it); never held while a callback runs, while a caller is delayed or blocked at a
  // gate; condition waits on `stateChanged` release it.
  std::mutex stateMutex;
  std::condition_variable stateChanged;  // receipts completed, deferred completion changed
  LibraryState state;

 private:
  Simulator() = default;
};

}  // namespace vesksim
