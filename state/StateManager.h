// One hardware thread's state tracker. It fills the thread's record once on the thread that
// creates it, then a worker thread of its own applies the thread's events one at a time, in
// arrival order, each inside a transaction that is rolled back when processing fails or a newer
// interrupting event cuts it short. Readers get copies within bounded waits and never block on
// the target.
//
// Lock order: (StateManagerList mutex) -> signalLock_ -> startMutex_ (released before the push)
// -> the queue's mutex; readers: readerTurnMutex_ (alone, to make themselves known), the queue's
// mutex (alone, while waiting for the events queued before them) -> stateLock_ (bounded) ->
// publishedMutex_ / readerTurnMutex_; the worker: stateLock_ -> startMutex_ (once) / the queue's
// mutex / publishedMutex_ / readerTurnMutex_. Nothing takes the list mutex or signalLock_ while
// holding stateLock_.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
  // A reader of the state, known to the worker from its start until it holds the state lock or
  // gave up, with the events it waits for (those up to its sequence).
  class ReaderTurn {
   public:
    ReaderTurn(StateManager& owner, std::uint64_t sequence);
    ~ReaderTurn();
    ReaderTurn(const ReaderTurn&) = delete;
    ReaderTurn& operator=(const ReaderTurn&) = delete;
    std::uint64_t Sequence() const { return sequence_; }

   private:
    StateManager& owner_;
    std::uint64_t sequence_;
  };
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
  // Called by the worker between two events: when another event is queued and readers whose
  // events are all finished have not had the state lock yet, releases the lock until they have
  // had it (or gave up), then takes it again.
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

  // Guards readerSequences_. Leaf lock; the worker lets go of stateLock_ while it waits on
  // readerTurnCv_ with it, and lets go of it before taking stateLock_ again.
  std::mutex readerTurnMutex_;
  // The sequences of the readers in GetThreadState that do not hold the state lock yet, one
  // entry per reader in no order; its storage is kept, so a reader's turn allocates nothing.
  std::vector<std::uint64_t> readerSequences_;
  std::condition_variable readerTurnCv_;  // a reader has left readerSequences_
};

}  // namespace KOLTVESK
