#include "state/EventQueue.h"

#include <chrono>

#include "state/InterruptionException.h"

namespace KOLTVESK {

namespace {

// Releases the queue's mutex and the caller's state lock as one lock, so that a condition wait
// gives both up atomically with respect to notifications. Re-taking follows the lock order: the
// state lock first, then the queue's mutex.
class QueueAndStateLock {
 public:
  QueueAndStateLock(std::unique_lock<std::mutex>& queue, EventQueue::StateLock& state)
      : _queue(queue), _state(state) {}

  void lock() {
    _state.lock();
    _queue.lock();
  }
  void unlock() {
    _queue.unlock();
    _state.unlock();
  }

 private:
  std::unique_lock<std::mutex>& _queue;
  EventQueue::StateLock& _state;
};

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
  ++_taken;
  _interruptCacheValid = false;
  _eventTaken.notify_all();
  return true;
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

bool EventQueue::WaitUntilTaken(std::uint32_t milliseconds) {
  std::unique_lock queue(_mutex);
  const std::uint64_t queued = _pushed;
  const auto bound = std::chrono::milliseconds(milliseconds);
  while (_taken < queued) {
    // Every event taken is progress and starts the bound anew.
    const std::uint64_t taken = _taken;
    if (!_eventTaken.wait_for(queue, bound, [&] { return _taken != taken; })) {
      return false;
    }
  }
  return true;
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

void EventQueue::WaitForEvent(StateLock& lock, std::condition_variable_any& wakeUp) {
  TakeIfNotHeld(lock);
  std::unique_lock queue(_mutex);
  if (!_events.empty()) {
    return;
  }
  QueueAndStateLock both(queue, lock);
  wakeUp.wait(both);
}

}  // namespace KOLTVESK
