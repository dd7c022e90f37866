// One hardware thread's state tracker. It fills the thread's record once on the thread that
// creates it, then a worker thread of its own applies the thread's events one at a time, in
// arrival order, each inside a transaction that is rolled back when processing fails or a newer
// interrupting event cuts it short. Readers get copies within bounded waits and never block on
// the target.
//
// Lock order: (StateManagerList mutex) -> signalLock_ -> startMutex_ (released before the push)
// -> the queue's mutex; readers: the queue's mutex (alone, while waiting for the events queued
// before them) -> stateLock_ (bounded) -> publishedMutex_ / readerTurnMutex_; the worker:
// stateLock_ -> startMutex_ (once) / the queue's mutex / publishedMutex_ / readerTurnMutex_.
// Nothing takes the list mutex or signalLock_ while holding stateLock_.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "state/EventQueue.h"
#include "state/IStateManager.h"
#include "state/ThreadState.h"
#include "state/Transaction.h"

namespace KOLTVESK {

class EventProcessor;
class ITargetAccess;
class ThreadInformationProcessor;

class StateManager : public IStateManager {
 public:
  // How long a reader waits for the state lock, and for the worker to take one of the events
  // queued before the read.
  static constexpr std::uint32_t kReaderWaitMilliseconds = 200;

  // Populates the record on this thread, then starts the worker (std::system_error when the
  // thread cannot be started).
  StateManager(std::uint32_t did, std::uint32_t threadIndex,
               std::shared_ptr<ITargetAccess> targetAccess, std::shared_ptr<EventQueue> eventQueue);
  // Stops and joins the worker; events still queued are not processed. Must not run on the
  // worker itself (the tracker list and the reload release trackers on other threads).
  ~StateManager() override;

  StateManager(const StateManager&) = delete;
  StateManager& operator=(const StateManager&) = delete;

  // The trackers of this module alive now, from the start of their construction to the end of
  // their destruction (their worker joined): a module that holds one must not be unloaded.
  static std::uint32_t LiveCount() noexcept;

  void GetThreadState(bool clearChanged, ThreadState* out) override;
  bool IsRunning() override;
  bool IsHalted() override;
  bool IsAccessible() override;
  void SignalNewEvent(const TargetEvent& event) override;
  // A reader holding the state lock for a moment also counts as busy.
  bool IsProcessingEvent() override;

 private:
  class PublishingTransaction;
  // Counts one tracker in LiveCount for as long as it exists.
  class LiveCounted {
   public:
    LiveCounted() noexcept;
    ~LiveCounted();
    LiveCounted(const LiveCounted&) = delete;
    LiveCounted& operator=(const LiveCounted&) = delete;
  };

  void WorkerThread();
  // One event taken by the worker: a thread not yet populated is populated with it first.
  void ApplyEvent(const TargetEvent& event);
  void UpdateWorker(const TargetEvent& event);
  void PopulateThreadState(const TargetEvent& event);
  // Copies the live record for readers that cannot have the state lock; called by the holder
  // of the state lock (or the constructor) whenever the record reaches a consistent point.
  void PublishState();
  // Takes the state lock within the reader's bound; while it waits, the worker lets it in
  // between two events.
  bool TakeStateLockAsReader(EventQueue::StateLock& lock);
  // Called by the worker between two events: when readers wait for the state lock and another
  // event is queued, releases the lock until they have had it (or gave up), then takes it again.
  void LetWaitingReadersIn(EventQueue::StateLock& lock);
  static void LogStateTransition(const ThreadState& state);
  static void LogBreakCause(const ThreadState& state);

  // First, so that the tracker counts until its last member is gone.
  LiveCounted counted_;
  std::shared_ptr<ThreadInformationProcessor> threadInfoProcessor_;
  std::map<std::int32_t, std::shared_ptr<EventProcessor>> processors_;  // by TargetEventKind
  std::shared_ptr<ITargetAccess> targetAccess_;
  std::shared_ptr<EventQueue> eventQueue_;

  ThreadState state_;  // the live record; guarded by stateLock_
  // Held by the worker whenever it does not wait for events, except that it lets waiting readers
  // in between two events; readers take it with a bound. Guards state_. Below the list mutex and
  // signalLock_, above the queue's mutex.
  std::timed_mutex stateLock_;
  // The worker waits on it for new events and for the stop request, through the queue, with the
  // queue's mutex and its state lock let go: the check and the wait are atomic with respect to
  // Push. A plain condition variable: one that works with any lock would hold a mutex of its own
  // across each notification, which a quickly woken worker would then have to wait for.
  std::condition_variable newEventCv_;
  std::thread worker_;
  std::atomic<bool> stopRequested_{false};  // set once by the destructor

  // Guards workerStarted_. Leaf lock.
  std::mutex startMutex_;
  bool workerStarted_ = false;  // the worker runs and holds stateLock_
  std::condition_variable startCv_;

  // Makes SignalNewEvent calls one at a time. Below the list mutex, above startMutex_.
  std::mutex signalLock_;

  // Guards published_. Leaf lock, held only to copy one record.
  std::mutex publishedMutex_;
  ThreadState published_;  // the record at its last consistent point

  // Readers waiting for stateLock_. Changed under readerTurnMutex_ when a reader leaves, so the
  // worker's wait on readerTurnCv_ cannot miss it; read without it for the worker's quick test.
  std::atomic<int> readersWaiting_{0};
  // Guards the end of a reader's wait for the worker (readerTurnCv_). Leaf lock.
  std::mutex readerTurnMutex_;
  std::condition_variable readerTurnCv_;
};

}  // namespace KOLTVESK
