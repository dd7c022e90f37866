#include "state/EventQueue.h"

#include <algorithm>
#include <chrono>

#include "state/InterruptionException.h"

namespace KOLTVESK {

namespace {

void TakeIfNotHeld(EventQueue::StateLock& lock) {
  if (!lock.owns_lock()) {
    lock.lock();
  }
}

}  // namespace

EventQueue::EventQueue()
    : _interruptingKinds{
          {static_cast<std::int32_t>(TargetEventKind::BreakpointHit), true},
          {static_cast<std::int32_t>(TargetEventKind::Break), true},
          {static_cast<std::int32_t>(TargetEventKind::Halt), true},
          {static_cast<std::int32_t>(TargetEventKind::Go), true},
          {static_cast<std::int32_t>(TargetEventKind::PowerOff), true},
          {static_cast<std::int32_t>(TargetEventKind::ResetStarted), true},
          {static_cast<std::int32_t>(TargetEventKind::ReconfigStarted), true},
      } {}

EventQueue::~EventQueue() = default;

bool EventQueue::Pop(TargetEvent& out) {
  std::lock_guard guard(_mutex);
  if (_events.empty()) {
    return false;
  }
  out = std::move(_events.front());
  _events.pop_front();
  _interruptCacheValid = false;
  // No reader is woken: the event is not applied yet, so each would only wait again. The time
  // taken still counts as progress for their bound.
  _progressed = std::chrono::steady_clock::now();
  return true;
}

void EventQueue::EventFinished() {
  {
    std::lock_guard guard(_mutex);
    ++_finished;
    _progressed = std::chrono::steady_clock::now();
  }
  // Outside the mutex, so that a woken reader does not block on it at once.
  _eventFinished.notify_all();
}

void EventQueue::Push(const TargetEvent& event) {
  std::lock_guard guard(_mutex);
  _events.push_back(event);
  ++_pushed;
  _interruptCacheValid = false;
}

bool EventQueue::IsEmpty() const {
  std::lock_guard guard(_mutex);
  return _events.empty();
}

bool EventQueue::AllFinished(std::uint64_t* sequence) const {
  std::lock_guard guard(_mutex);
  *sequence = _pushed;
  return _finished >= _pushed;
}

std::uint64_t EventQueue::FinishedCount() const {
  std::lock_guard guard(_mutex);
  return _finished;
}

bool EventQueue::WaitUntilFinished(std::uint64_t sequence, std::uint32_t milliseconds) {
  std::unique_lock queue(_mutex);
  // Mostly they are: a status copy of an idle thread reads no clock.
  if (_finished >= sequence) return true;
  const auto bound = std::chrono::milliseconds(milliseconds);
  const auto began = std::chrono::steady_clock::now();
  while (_finished < sequence) {
    // Every event taken or finished since the wait began is progress and starts the bound anew;
    // a take wakes nobody, so it is seen when the bound it extended would have ended.
    const auto deadline = std::max(began, _progressed) + bound;
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    ++_waitingReaders;
    _eventFinished.wait_until(queue, deadline);
    --_waitingReaders;
  }
  return true;
}

std::uint32_t EventQueue::WaitingReaders() const {
  std::lock_guard guard(_mutex);
  return _waitingReaders;
}

void EventQueue::SetInterruptingEvents(const InterruptingKinds& kinds) {
  std::lock_guard guard(_mutex);
  _interruptingKinds = kinds;
  _interruptCacheValid = false;
}

void EventQueue::CheckInterruption() {
  {
    std::lock_guard guard(_mutex);
    if (!_interruptCacheValid) {
      _interrupted = false;
      for (const TargetEvent& event : _events) {
        const auto found = _interruptingKinds.find(static_cast<std::int32_t>(event.kind));
        if (found != _interruptingKinds.end() && found->second) {
          _interrupted = true;
          break;
        }
      }
      _interruptCacheValid = true;
    }
    if (!_interrupted) {
      return;
    }
  }
  throw InterruptionException();
}

void EventQueue::WaitForEvent(StateLock& lock, std::condition_variable& wakeUp) {
  TakeIfNotHeld(lock);
  std::unique_lock queue(_mutex);
  if (!_events.empty()) {
    return;
  }
  // The state lock goes first; the wait is made with the queue's mutex alone, which Push takes,
  // so the check and the start of the wait stay atomic with respect to it. Re-taking follows the
  // lock order: the state lock first, the queue's mutex no longer held.
  lock.unlock();
  wakeUp.wait(queue);
  queue.unlock();
  lock.lock();
}

void EventQueue::WakeWaitingWorker(std::condition_variable& wakeUp) {
  {
    // A worker that has made its check holds the mutex until its wait has begun.
    std::lock_guard guard(_mutex);
  }
  wakeUp.notify_all();
}

}  // namespace KOLTVESK
