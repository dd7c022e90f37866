// One hardware thread's first-in-first-out queue of target events. Library callbacks append
// (through the tracker), the tracker's worker takes, status readers wait until it has taken what
// was queued before them, and every target access made while an event is processed asks whether
// a newer interrupting event makes that work pointless.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>

#include "state/TargetEvent.h"

namespace KOLTVESK {

class EventQueue {
 public:
  // Event kind (as i32) to whether its arrival interrupts the processing of older events.
  using InterruptingKinds = std::map<std::int32_t, bool>;
  // The caller's hold on its tracker's state lock.
  using StateLock = std::unique_lock<std::timed_mutex>;

  EventQueue();
  virtual ~EventQueue();

  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Takes the oldest event into out; false (out untouched) when the queue is empty.
  virtual bool Pop(TargetEvent& out);
  // Appends a copy at the back; the queue has no upper bound, so this never blocks on a full one.
  virtual void Push(const TargetEvent& event);
  virtual bool IsEmpty() const;

  // Waits until the worker has taken every event that was queued when the wait began; events
  // pushed meanwhile do not count, so a busy queue cannot hold the caller up. Gives up after
  // milliseconds in which the worker takes no event. True when all of them were taken. The
  // caller must hold no lock that the worker needs to take events (its tracker's state lock).
  virtual bool WaitUntilTaken(std::uint32_t milliseconds);

  virtual void SetInterruptingEvents(const InterruptingKinds& kinds);

  // Throws InterruptionException while a queued event has an interrupting kind. The event being
  // processed has already been taken, so only newer events count.
  virtual void CheckInterruption();

  // The worker's wait for new events: when the queue is empty, waits for one notification of
  // wakeUp with the caller's lock (taken first when not held) released; otherwise returns at once.
  // The emptiness check and the start of the wait are atomic with respect to Push, so an event
  // pushed before wakeUp is notified can never be missed. The caller holds its lock on return and
  // looks at the queue (and its stop flag) again: a wake-up may be spurious.
  virtual void WaitForEvent(StateLock& lock, std::condition_variable_any& wakeUp);

 private:
  bool _interrupted = false;          // last answer of the interruption check
  bool _interruptCacheValid = false;  // _interrupted still describes the queued events
  InterruptingKinds _interruptingKinds;
  std::list<TargetEvent> _events;  // oldest first
  std::uint64_t _pushed = 0;       // events pushed so far: the sequence number of the newest
  std::uint64_t _taken = 0;        // events taken so far (taken in push order)
  // Guards every field above. Innermost lock: taken after a tracker's state lock, never held
  // while calling out.
  mutable std::mutex _mutex;
  // Notified (all waiters: several readers may wait on one queue) whenever an event is taken.
  std::condition_variable _eventTaken;
};

}  // namespace KOLTVESK
