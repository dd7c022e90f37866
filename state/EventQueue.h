// One hardware thread's first-in-first-out queue of target events. Library callbacks append
// (through the tracker), the tracker's worker takes and tells when it has finished with what it
// took, status readers wait until it has finished what was queued before them, and every target
// access made while an event is processed asks whether a newer interrupting event makes that
// work pointless.
#pragma once

#include <chrono>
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

  // Takes the oldest event into out; false (out untouched) when the queue is empty. The worker
  // calls EventFinished once it is done with each event it took.
  virtual bool Pop(TargetEvent& out);
  // The worker is done with the event it took last (applied, dropped or given up): wakes the
  // readers waiting for it.
  virtual void EventFinished();
  // Appends a copy at the back; the queue has no upper bound, so this never blocks on a full one.
  virtual void Push(const TargetEvent& event);
  virtual bool IsEmpty() const;

  // The events pushed so far (the sequence number of the newest) into *sequence, and whether the
  // worker has finished every one of them, in one look.
  bool AllFinished(std::uint64_t* sequence) const;
  // The events the worker has finished with so far (they are taken in push order, so these are
  // the first ones pushed).
  std::uint64_t FinishedCount() const;

  // Waits until the worker has finished every event up to sequence (the newest pushed when the
  // read began); events pushed later do not count, so a busy queue cannot hold the caller up. Gives
  // up after milliseconds in which the worker neither takes nor finishes an event. True when all
  // of them were finished. The caller is woken once, when the last of them is finished (not at
  // each take: it would only have to wait again). The caller must hold no lock that the worker
  // needs (its tracker's state lock).
  virtual bool WaitUntilFinished(std::uint64_t sequence, std::uint32_t milliseconds);
  // The callers of WaitUntilFinished blocked in its wait right now (each then wakes at the next
  // event finished): for diagnostics and for tests that must act only once every reader waits.
  std::uint32_t WaitingReaders() const;

  virtual void SetInterruptingEvents(const InterruptingKinds& kinds);

  // Throws InterruptionException while a queued event has an interrupting kind. The event being
  // processed has already been taken, so only newer events count.
  virtual void CheckInterruption();

  // The worker's wait for new events: when the queue is empty, waits for one notification of
  // wakeUp with the caller's lock (taken first when not held) released; otherwise returns at once.
  // The emptiness check and the start of the wait are atomic with respect to Push, so an event
  // pushed before wakeUp is notified can never be missed. The caller holds its lock on return and
  // looks at the queue (and its stop flag) again: a wake-up may be spurious.
  virtual void WaitForEvent(StateLock& lock, std::condition_variable& wakeUp);
  // Notifies wakeUp for a reason other than an event (a stop request made while holding the
  // caller's lock, which the worker holds from its check of the request to its wait): a worker
  // about to begin its wait is woken too.
  void WakeWaitingWorker(std::condition_variable& wakeUp);

 private:
  bool _interrupted = false;          // last answer of the interruption check
  bool _interruptCacheValid = false;  // _interrupted still describes the queued events
  InterruptingKinds _interruptingKinds;
  std::list<TargetEvent> _events;  // oldest first
  std::uint64_t _pushed = 0;       // events pushed so far: the sequence number of the newest
  std::uint64_t _finished = 0;     // events the worker has finished with (taken in push order)
  // The last time the worker took or finished an event: the progress a reader's bound counts.
  std::chrono::steady_clock::time_point _progressed;
  std::uint32_t _waitingReaders = 0;  // inside WaitUntilFinished's wait
  // Guards every field above. Innermost lock: taken after a tracker's state lock, never held
  // while calling out or notifying.
  mutable std::mutex _mutex;
  // Notified (all waiters: several readers may wait on one queue) whenever an event is finished.
  std::condition_variable _eventFinished;
};

}  // namespace KOLTVESK
