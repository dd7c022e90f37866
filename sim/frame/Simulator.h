#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/vesk/VeskApi.h"
#include "sim/events/EventDispatcher.h"
#include "sim/frame/CallLog.h"
#include "sim/frame/ErrorTexts.h"
#include "sim/frame/FaultRules.h"
#include "sim/frame/LibraryState.h"

namespace vesksim {

// Ids that are never reused, not even across a reset.
struct IdCounters {
  std::atomic<uint64_t> receipt{0x1000};
  std::atomic<uint64_t> bitData{1};
  std::atomic<uint64_t> sharedMemory{0x5000};
  std::atomic<uint32_t> breakpoint{0x100};
};

// The one simulated library of the process. It is never destroyed: tables, ids and the event
// threads live until the process ends, and a reset only clears state.
class Simulator {
 public:
  static Simulator& Get();

  bool IsConnected();
  // Clears every piece of state (see VeskSim_Reset).
  void Reset();
  // Replaces the target with the default platform (stateMutex held).
  void LoadDefaultTargetLocked();

  CallLog log;
  FaultRules rules;
  ErrorTexts errors;
  IdCounters ids;
  EventDispatcher events;

  // Guards `state`. Taken before the event dispatcher's lock when both are held; never held
  // while a callback runs, while a caller is delayed or blocked at a gate; condition waits on
  // `stateChanged` release it.
  std::mutex stateMutex;
  std::condition_variable stateChanged;  // receipts completed, deferred completion changed
  LibraryState state;
  uint32_t receiptWaiters = 0;  // callers waiting for a receipt (guarded by stateMutex)

 private:
  Simulator();
};

}  // namespace vesksim
