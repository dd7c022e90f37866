// How everything outside a hardware thread's state tracker sees that tracker. Created only
// through the interface registry and held only by shared ownership of this interface.
#pragma once

#include "state/TargetEvent.h"
#include "state/ThreadState.h"

namespace KOLTVESK {

class IStateManager {
 public:
  virtual ~IStateManager() = default;

  // Writes a copy of the thread's state into *out, within bounded waits: every field of *out,
  // so that a record filled before can be filled anew.
  virtual void GetThreadState(bool clearChanged, ThreadState* out) = 0;
  // The three predicates never wait: a busy tracker answers false.
  virtual bool IsRunning() = 0;
  virtual bool IsHalted() = 0;
  virtual bool IsAccessible() = 0;  // idle, populated, and the target is available
  // Queues a copy of the event for the tracker's worker; does not wait for its processing.
  virtual void SignalNewEvent(const TargetEvent& event) = 0;
  // Whether the tracker is in the middle of its events: processing one, or holding queued ones
  // it will process. Never waits. A tracker that processes nothing on a thread of its own
  // answers false.
  virtual bool IsProcessingEvent() { return false; }
};

}  // namespace KOLTVESK
