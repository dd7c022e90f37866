#include "state/StateManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ios>
#include <stdexcept>
#include <utility>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "state/EventQueue.h"
#include "state/HaltEventProcessor.h"
#include "state/ITargetAccess.h"
#include "state/InterruptionException.h"
#include "state/PlatformEventProcessor.h"
#include "state/RunEventProcessor.h"
#include "state/StateManagerCreator.h"
#include "state/ThreadInformationProcessor.h"
#include "state/ThreadRunState.h"

namespace KOLTVESK {

namespace {

// Takes the lock within the bound, measured on the steady clock.
bool TakeWithin(EventQueue::StateLock& lock, std::chrono::milliseconds bound) {
  if (lock.try_lock()) return true;
  const auto deadline = std::chrono::steady_clock::now() + bound;
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's runtime does not see the steady-clock timed lock of this standard
  // library (it would report false races); it does see the system-clock one. Short system-clock
  // slices, bounded by the steady deadline, keep the bound and the checking.
  while (std::chrono::steady_clock::now() < deadline) {
    if (lock.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(5))) {
      return true;
    }
  }
  return false;
#else
  return lock.try_lock_until(deadline);
#endif
}

std::atomic<std::uint32_t> liveTrackers{0};

// The target is available and the record was populated.
bool IsAvailable(const ThreadState& state) {
  return state.populated && state.powered && !state.inReset && !state.reconfiguring;
}

}  // namespace

// A transaction that also publishes the record at each commit, so that a reader who cannot have
// the state lock still sees the thread as it was at its last consistent point.
class StateManager::PublishingTransaction : public Transaction<ThreadState> {
 public:
  explicit PublishingTransaction(StateManager& owner)
      : Transaction<ThreadState>(owner.state_), owner_(owner) {}

  void Commit() override {
    Transaction<ThreadState>::Commit();
    owner_.PublishState();
  }

 private:
  StateManager& owner_;
};

StateManager::LiveCounted::LiveCounted() noexcept {
  liveTrackers.fetch_add(1);
}

StateManager::LiveCounted::~LiveCounted() {
  liveTrackers.fetch_sub(1);
}

std::uint32_t StateManager::LiveCount() noexcept {
  return liveTrackers.load();
}

StateManager::StateManager(std::uint32_t did, std::uint32_t threadIndex,
                           std::shared_ptr<ITargetAccess> targetAccess,
                           std::shared_ptr<EventQueue> eventQueue)
    : targetAccess_(std::move(targetAccess)), eventQueue_(std::move(eventQueue)) {
  if (!targetAccess_ || !eventQueue_) {
    throw std::invalid_argument("A state tracker needs its thread's target access and queue");
  }
  threadInfoProcessor_ = std::make_shared<ThreadInformationProcessor>(eventQueue_, targetAccess_);
  // Room for the readers one thread has at once (the status, a service's question, a reload).
  readerSequences_.reserve(4);
  state_.did = did;
  state_.threadIndex = threadIndex;
  state_.threadInfo.threadIndex = threadIndex;

  auto add = [this](TargetEventKind kind, std::shared_ptr<EventProcessor> processor) {
    processors_.emplace(static_cast<std::int32_t>(kind), std::move(processor));
  };
  auto platform = [this] {
    return std::make_shared<PlatformEventProcessor>(eventQueue_, targetAccess_);
  };
  auto halt = [this] { return std::make_shared<HaltEventProcessor>(eventQueue_, targetAccess_); };
  add(TargetEventKind::PowerOff, platform());
  add(TargetEventKind::PowerOn, platform());
  add(TargetEventKind::ReconfigCompleted, platform());
  add(TargetEventKind::ReconfigStarted, platform());
  add(TargetEventKind::ResetEnded, platform());
  add(TargetEventKind::ResetStarted, platform());
  add(TargetEventKind::Go, std::make_shared<RunEventProcessor>(eventQueue_, targetAccess_));
  add(TargetEventKind::BreakpointHit, halt());
  add(TargetEventKind::Break, halt());
  add(TargetEventKind::Halt, halt());

  // Nothing else can reach the tracker yet, so the record is filled without the state lock.
  PopulateThreadState(TargetEvent{});
  worker_ = std::thread(&StateManager::WorkerThread, this);
  // The predicates test the state with a try-lock, and the worker holds the state lock from its
  // start until it first waits for an event: a tracker just made would read as busy, and an
  // operation right after connecting would be refused. Once the worker has announced its start,
  // taking the lock here means it has let go of it.
  {
    std::unique_lock started(startMutex_);
    startCv_.wait(started, [this] { return workerStarted_; });
  }
  std::lock_guard idle(stateLock_);
}

StateManager::~StateManager() {
  if (!worker_.joinable()) return;
  {
    std::unique_lock started(startMutex_);
    startCv_.wait(started, [this] { return workerStarted_; });
  }
  // Set before the lock, so that the worker ends after the event it is processing instead of
  // draining the queue first.
  stopRequested_ = true;
  {
    // The worker holds the state lock from its look at the stop flag until its wait for events
    // holds the queue's mutex (or until it ends); once the lock is ours, the wake-up below, which
    // takes that mutex first, cannot fall between the worker's check and its wait.
    std::lock_guard idle(stateLock_);
  }
  eventQueue_->WakeWaitingWorker(newEventCv_);
  worker_.join();
}

void StateManager::WorkerThread() {
  EventQueue::StateLock lock(stateLock_);
  {
    std::lock_guard started(startMutex_);
    workerStarted_ = true;
  }
  startCv_.notify_all();
  for (;;) {
    // A queue that never runs empty must not keep readers out for good. The stop flag is looked
    // at with the lock held (again): the destructor sets it before it takes the lock, so it
    // cannot fall between this test and the wait for events.
    LetWaitingReadersIn(lock);
    if (stopRequested_) break;
    TargetEvent event;
    if (!eventQueue_->Pop(event)) {
      eventQueue_->WaitForEvent(lock, newEventCv_);
      continue;
    }
    ApplyEvent(event);
    eventQueue_->EventFinished();
  }
}

void StateManager::ApplyEvent(const TargetEvent& event) {
  if (!state_.populated) {
    PopulateThreadState(event);
    // A thread that still cannot be populated drops the event.
    if (!state_.populated) return;
  }
  UpdateWorker(event);
}

void StateManager::UpdateWorker(const TargetEvent& event) {
  PublishingTransaction transaction(*this);
  try {
    state_.changed = true;
    transaction.Commit();
    const auto found = processors_.find(static_cast<std::int32_t>(event.kind));
    if (found == processors_.end()) {
      throw std::runtime_error("Error: No processor found for the given event type");
    }
    found->second->Process(event, &transaction, &state_);
    LogStateTransition(state_);
  } catch (const InterruptionException&) {
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::UpdateWorker",
                  "Update worker for DID " << state_.did << " was interrupted");
  } catch (const EventProcessor::EventNotSupportedException& exception) {
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::UpdateWorker", "BUG BUG BUG Error: " << exception.what());
  } catch (const std::runtime_error& exception) {
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::UpdateWorker", exception.what());
  } catch (const KOLTStdException& exception) {
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::UpdateWorker", KoltErrorText(exception));
  } catch (...) {
    // Nothing else is expected; an exception leaving the worker would end the host process.
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::UpdateWorker",
                  "ERROR: an unexpected C++ exception was caught while processing an event");
  }
  PublishState();
}

void StateManager::PopulateThreadState(const TargetEvent& event) {
  PublishingTransaction transaction(*this);
  try {
    eventQueue_->CheckInterruption();
    state_.changed = true;
    state_.initializationFailed = false;
    threadInfoProcessor_->Process(event, &transaction, &state_);
    LogStateTransition(state_);
    state_.populated = true;
  } catch (const InterruptionException&) {
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::PopulateThreadState",
                  "One-time initialization for DID " << state_.did << " was interrupted");
  } catch (const EventProcessor::EventNotSupportedException& exception) {
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::PopulateThreadState", "BUG BUG BUG Error: " << exception.what());
  } catch (const std::runtime_error& exception) {
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::PopulateThreadState", exception.what());
    state_.initializationFailed = true;
  } catch (const KOLTStdException& exception) {
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::PopulateThreadState", KoltErrorText(exception));
    state_.initializationFailed = true;
  } catch (...) {
    transaction.Rollback();
    KOLT_LOG_LINE("StateManager::PopulateThreadState",
                  "ERROR: an unexpected C++ exception was caught while populating the thread");
    state_.initializationFailed = true;
  }
  PublishState();
}

void StateManager::PublishState() {
  std::lock_guard published(publishedMutex_);
  published_ = state_;
}

StateManager::ReaderTurn::ReaderTurn(StateManager& owner, std::uint64_t sequence)
    : owner_(owner), sequence_(sequence) {
  std::lock_guard turn(owner_.readerTurnMutex_);
  owner_.readerSequences_.push_back(sequence);
}

StateManager::ReaderTurn::~ReaderTurn() {
  {
    std::lock_guard turn(owner_.readerTurnMutex_);
    // Readers of one sequence wait for the same events: any of their entries is this one's.
    std::vector<std::uint64_t>& sequences = owner_.readerSequences_;
    const auto entry = std::find(sequences.begin(), sequences.end(), sequence_);
    *entry = sequences.back();
    sequences.pop_back();
  }
  owner_.readerTurnCv_.notify_one();
}

void StateManager::LetWaitingReadersIn(EventQueue::StateLock& lock) {
  // With nothing queued the worker is about to wait for events, which lets the reader in and
  // keeps the worker idle after it: a reader that saw the thread halted must not find it busy
  // right after.
  if (eventQueue_->IsEmpty()) return;
  const std::uint64_t finished = eventQueue_->FinishedCount();
  std::unique_lock turn(readerTurnMutex_);
  // A reader whose events are all finished: it holds the state lock, waits for it, or has been
  // woken to take it.
  const auto readerDue = [&] {
    return std::any_of(readerSequences_.begin(), readerSequences_.end(),
                       [finished](std::uint64_t sequence) { return sequence <= finished; });
  };
  if (!readerDue()) return;
  lock.unlock();
  // A reader waits at most its own bound for the lock, so neither side can hold the other up for
  // longer.
  readerTurnCv_.wait_for(turn, std::chrono::milliseconds(kReaderWaitMilliseconds),
                         [&] { return !readerDue(); });
  turn.unlock();
  lock.lock();
}

void StateManager::GetThreadState(bool clearChanged, ThreadState* out) {
  if (out == nullptr) return;
  // First the worker must have finished the events delivered before this read; the state lock is
  // then free, or the worker lets the reader in before it goes on to a newer event. Events that
  // arrive meanwhile do not hold the reader up, and neither wait holds the other's lock.
  EventQueue::StateLock lock(stateLock_, std::defer_lock);
  std::uint64_t sequence = 0;
  // Mostly the worker has finished every event and waits for more, the state lock free: then
  // there is nothing to wait for, and no turn to make known.
  bool answered = eventQueue_->AllFinished(&sequence) && lock.try_lock();
  if (!answered) {
    const ReaderTurn turn(*this, sequence);
    answered = eventQueue_->WaitUntilFinished(turn.Sequence(), kReaderWaitMilliseconds) &&
               TakeWithin(lock, std::chrono::milliseconds(kReaderWaitMilliseconds));
  }
  if (answered) {
    *out = state_;
    // The worker publishes the record before it lets go of the state lock, and readers clear
    // both together: with nothing to clear here, the published record has nothing either.
    if (clearChanged && (state_.changed || state_.wasUnavailable)) {
      state_.changed = false;
      state_.wasUnavailable = false;
      std::lock_guard published(publishedMutex_);
      published_.changed = false;
      published_.wasUnavailable = false;
    }
    return;
  }
  {
    std::lock_guard published(publishedMutex_);
    *out = published_;
  }
  out->threadInfo.breakCause = KOLT_BREAK_NONE;
  out->runState = ThreadRunState::NotResponding;
}

bool StateManager::IsAccessible() {
  std::unique_lock lock(stateLock_, std::try_to_lock);
  return lock.owns_lock() && IsAvailable(state_);
}

bool StateManager::IsRunning() {
  std::unique_lock lock(stateLock_, std::try_to_lock);
  return lock.owns_lock() && IsAvailable(state_) && eventQueue_->IsEmpty() &&
         state_.runState == ThreadRunState::Running;
}

bool StateManager::IsHalted() {
  std::unique_lock lock(stateLock_, std::try_to_lock);
  if (!lock.owns_lock() || !IsAvailable(state_) || !eventQueue_->IsEmpty()) return false;
  // 2 is no state the tracker sets, but counts as halted like the status word's readers do.
  const auto runState = static_cast<std::uint32_t>(state_.runState);
  return runState == 0 || runState == 2 || runState == 5;
}

bool StateManager::IsProcessingEvent() {
  // The worker holds the state lock except while it waits for events; an event queued while
  // it waits is about to be taken.
  std::unique_lock lock(stateLock_, std::try_to_lock);
  return !lock.owns_lock() || !eventQueue_->IsEmpty();
}

void StateManager::SignalNewEvent(const TargetEvent& event) {
  std::lock_guard signal(signalLock_);
  if (event.kind == TargetEventKind::Invalid) {
    KOLT_LOG_LINE("StateManager::SignalNewEvent",
                  "Warning: received an invalid event type as a signal to StateManager");
    return;
  }
  {
    std::unique_lock started(startMutex_);
    startCv_.wait(started, [this] { return workerStarted_; });
  }
  eventQueue_->Push(event);
  newEventCv_.notify_one();
}

void StateManager::LogStateTransition(const ThreadState& state) {
  switch (state.runState) {
    case ThreadRunState::Stopped:
      KOLT_LOG_LINE("StateManager::LogStateTransition",
                    "INFO: Moving to state STOPPED for DID: " << state.did);
      LogBreakCause(state);
      break;
    case ThreadRunState::Running:
      KOLT_LOG_LINE("StateManager::LogStateTransition",
                    "INFO: Moving to state RUNNING for DID: " << state.did);
      break;
    case ThreadRunState::Debug:
      KOLT_LOG_LINE("StateManager::LogStateTransition",
                    "INFO: Moving to state DEBUG for DID: " << state.did);
      break;
    case ThreadRunState::NotResponding:
      KOLT_LOG_LINE("StateManager::LogStateTransition",
                    "INFO: Moving to state NOT RESPONDING for DID: " << state.did);
      break;
    default:
      KOLT_LOG_LINE("StateManager::LogStateTransition",
                    "WARNING: Moving to unknown state for DID: " << state.did);
      break;
  }
}

void StateManager::LogBreakCause(const ThreadState& state) {
  const char* cause = "an unknown break";
  switch (state.threadInfo.breakCause) {
    case KOLT_BREAK_RESET:
      cause = "a reset break";
      break;
    case KOLT_BREAK_BREAKPOINT:
      cause = "a breakpoint";
      break;
    case KOLT_BREAK_WATCHPOINT:
      cause = "a watchpoint";
      break;
    case KOLT_BREAK_OS:
      cause = "an OS break";
      break;
    case KOLT_BREAK_PM_REDIRECTION:
      cause = "a PM redirection break";
      break;
    case KOLT_BREAK_SINGLE_STEP:
      cause = "a single-step break";
      break;
    default:
      break;
  }
  if (state.threadInfo.breakCause == KOLT_BREAK_BREAKPOINT ||
      state.threadInfo.breakCause == KOLT_BREAK_WATCHPOINT) {
    KOLT_LOG_LINE("StateManager::LogBreakCause",
                  "INFO: Hit " << cause << " on DID: " << state.did << ", YORB Breakpoint Id: "
                               << std::showbase << std::hex << state.koltBreakpointId);
  } else {
    KOLT_LOG_LINE("StateManager::LogBreakCause", "INFO: Hit " << cause << " on DID: " << state.did);
  }
}

}  // namespace KOLTVESK

namespace KOLTVESK {

namespace {

// The creator is registered while the module loads and removed when the process exits. It
// lives in this file so that whoever links the tracker also links its registration. A failure
// at exit ends the process (the destructor does not let it out).
class StateManagerCreatorRegistration {
 public:
  StateManagerCreatorRegistration() { RegisterStateManagerCreator(); }
  ~StateManagerCreatorRegistration() { UnregisterStateManagerCreator(); }
};

const StateManagerCreatorRegistration registration;

}  // namespace

}  // namespace KOLTVESK
