/*
 * Queues events for worker threads and calls the subscribers of each event's kind one after
 * another. Post picks a queue, the worker that owns it takes the event out, Deliver walks the
 * subscribers, and Call builds the record that the callback receives. One mutex guards the queues,
 * the subscriptions and the counters, and is released around each callback and action. The
 * counters busy_ and inFlight_ stand in for the lock during that time, and Unsubscribe, Reset and
 * WaitForQuiescence wait on them. A per-thread depth shows when a caller is itself inside a
 * callback, where such waiting could block forever.
 */
#include "sim/events/EventDispatcher.h"

#include <algorithm>
#include <chrono>

#include "sim/bench/CallCost.h"

namespace vesksim {

namespace {
// Counted per thread and not as a flag, because PostAndWait can deliver a further event from
// inside a callback.
thread_local int callbackDepth = 0;

// Lowers the depth in its destructor, so the count is restored however the scope is left.
struct CallbackScope {
  CallbackScope() { ++callbackDepth; }
  ~CallbackScope() { --callbackDepth; }
};
}  // namespace

bool EventDispatcher::InsideCallback() {
  return callbackDepth > 0;
}

void EventDispatcher::Subscribe(EventKind kind, AnyCallback callback, uint64_t user) {
  std::lock_guard lock(mutex_);
  auto& list = subscribers_[static_cast<size_t>(kind)];
  for (auto& subscriber : list) {
    if (subscriber.callback == callback) {
      subscriber.user = user;
      return;
    }
  }
  list.push_back({callback, user});
}

bool EventDispatcher::Unsubscribe(EventKind kind, AnyCallback callback) {
  std::unique_lock lock(mutex_);
  auto& list = subscribers_[static_cast<size_t>(kind)];
  // The entry is removed before the wait, so Deliver's recheck starts no new call to it while this
  // thread waits for the running ones.
  const auto removed = std::erase_if(
      list, [callback](const Subscriber& subscriber) { return subscriber.callback == callback; });
  if (removed == 0) return false;
  if (!InsideCallback()) {
    const auto key = std::make_pair(static_cast<uint32_t>(kind), callback);
    // The wait releases the mutex, which a worker needs to lower the count after the callback
    // returns.
    idle_.wait(lock, [&] { return inFlight_[key] == 0; });
  }
  return true;
}

std::vector<Subscriber> EventDispatcher::Subscribers(EventKind kind) {
  std::lock_guard lock(mutex_);
  return subscribers_[static_cast<size_t>(kind)];
}

// Takes the lock only to show that mutex_ must be held. Workers are added but never removed:
// lowering active_ leaves the extra ones to empty their queues. A new worker blocks on the mutex
// until the caller lets go, and it finds its queue by index, since growing the vector may move the
// queues.
void EventDispatcher::EnsureWorkers(std::unique_lock<std::mutex>&) {
  while (workers_.size() < active_) {
    const size_t index = workers_.size();
    queues_.emplace_back();
    workers_.emplace_back([this, index] { Worker(index); });
  }
}

void EventDispatcher::Post(OwnedEvent event) {
  std::unique_lock lock(mutex_);
  EnsureWorkers(lock);
  size_t queue = 0;
  // Reconfiguration steps stay on the first thread, so that STARTED, the topology change and
  // COMPLETED keep their order.
  const bool pinned = event.kind == EventKind::Reconfiguration || event.kind == EventKind::Action;
  if (active_ > 1 && !pinned) {
    // With three active workers, route key 7 goes to queue 1 each time, while unrouted events take
    // 0, 1, 2 and 0 again in turn.
    queue = routeByDevice_ ? event.routeKey % active_ : nextQueue_++ % active_;
  }
  queues_[queue].push_back(std::move(event));
  // All workers share one condition variable but each watches its own queue, so waking just one
  // could wake the wrong one.
  work_.notify_all();
}

void EventDispatcher::PostAndWait(OwnedEvent event) {
  if (InsideCallback()) {
    std::unique_lock lock(mutex_);
    // Counted as busy just as in Worker, so that WaitForQuiescence and Reset also notice a
    // delivery on this thread.
    ++busy_;
    Deliver(lock, event);
    --busy_;
    idle_.notify_all();
    return;
  }
  // Shared with the event, so the completion lives until both the waiter and the queue are
  // finished with it.
  auto done = std::make_shared<Completion>();
  event.done = done;
  Post(std::move(event));
  done->Wait();
}

// Needs mutex_ held. An event counts as busy from the moment it leaves its queue, so there is no
// gap in which it is missed.
bool EventDispatcher::IdleLocked() const {
  if (busy_ != 0) return false;
  return std::all_of(queues_.begin(), queues_.end(), [](const auto& q) { return q.empty(); });
}

bool EventDispatcher::WaitForQuiescence(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return IdleLocked(); });
}

void EventDispatcher::SetThreads(uint32_t count, bool routeByDevice) {
  std::unique_lock lock(mutex_);
  active_ = std::max<uint32_t>(count, 1);
  routeByDevice_ = routeByDevice;
  EnsureWorkers(lock);
}

void EventDispatcher::Reset() {
  std::unique_lock lock(mutex_);
  for (auto& queue : queues_) {
    for (auto& event : queue) {
      // Dropped events are signalled too; otherwise a thread in PostAndWait would wait forever.
      if (event.done) event.done->Signal();
    }
    queue.clear();
  }
  for (auto& list : subscribers_) list.clear();
  active_ = 1;
  routeByDevice_ = false;
  if (!InsideCallback()) idle_.wait(lock, [this] { return busy_ == 0; });
}

// Needs mutex_ held. Also fetches the current user value, which may have changed since the
// snapshot was taken.
bool EventDispatcher::Subscribed(EventKind kind, AnyCallback callback, uint64_t* user) const {
  for (const auto& subscriber : subscribers_[static_cast<size_t>(kind)]) {
    if (subscriber.callback == callback) {
      *user = subscriber.user;
      return true;
    }
  }
  return false;
}

// Enters and leaves with the lock held, but releases it in between, so callers must not rely on
// guarded state staying the same across the call.
void EventDispatcher::Deliver(std::unique_lock<std::mutex>& lock, OwnedEvent& event) {
  // Handled before the subscriber lookup, because the subscriber array has no slot for this kind.
  if (event.kind == EventKind::Action) {
    lock.unlock();
    if (event.action) {
      // Marks the action as a callback, so that a PostAndWait or Unsubscribe inside it does not
      // wait for this very worker.
      CallbackScope scope;
      event.action();
    }
    lock.lock();
    return;
  }
  const auto kind = static_cast<uint32_t>(event.kind);
  // Copied because callbacks may change the list while the lock is released. A callback added
  // during the delivery does not get this event.
  const std::vector<Subscriber> snapshot = subscribers_[kind];
  NoteEventDelivery();
  for (const Subscriber& entry : snapshot) {
    // Checked and counted under the lock, so that an unsubscribe either sees this call in
    // flight or prevents it.
    Subscriber current = entry;
    if (!Subscribed(event.kind, entry.callback, &current.user)) continue;
    const auto key = std::make_pair(kind, entry.callback);
    ++inFlight_[key];
    lock.unlock();
    {
      CallbackScope scope;
      Call(event.kind, event, current);
    }
    lock.lock();
    --inFlight_[key];
    idle_.notify_all();
  }
}

void EventDispatcher::Worker(size_t index) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !queues_[index].empty(); });
    OwnedEvent event = std::move(queues_[index].front());
    queues_[index].pop_front();
    // Raised under the same lock that removed the event, before Deliver can release it.
    ++busy_;
    Deliver(lock, event);
    --busy_;
    // Signalled after the last subscriber has returned, which is what PostAndWait waits for.
    if (event.done) event.done->Signal();
    idle_.notify_all();
  }
}

// Runs without the lock. The record and its texts point into the event and the stack, so a
// callback that needs them later must copy them.
void EventDispatcher::Call(EventKind kind, const OwnedEvent& event, const Subscriber& subscriber) {
  const uint64_t user = event.user.value_or(subscriber.user);
  auto text = [](const std::optional<std::string>& t) { return t ? t->c_str() : nullptr; };
  switch (kind) {
    case EventKind::Target: {
      VESK_TargetEvent record{};
      record.type = event.type;
      record.currentState = text(event.text1);
      record.debugportId = event.deviceId;
      record.dids = event.dids ? event.dids->data() : nullptr;
      record.numDids = event.numDids;
      reinterpret_cast<VESK_TargetEventCallback>(subscriber.callback)(
          event.nullRecord ? nullptr : &record, user);
      break;
    }
    case EventKind::Message: {
      VESK_MessageEvent record{};
      record.text = text(event.text1);
      reinterpret_cast<VESK_MessageEventCallback>(subscriber.callback)(
          event.nullRecord ? nullptr : &record, user);
      break;
    }
    case EventKind::RunControl: {
      VESK_RunControlEvent record{};
      record.did = event.deviceId;
      record.type = event.type;
      record.breakpointId = event.breakpointId;
      record.breakName = text(event.text1);
      record.breakType = text(event.text2);
      record.breakSubtype = text(event.text3);
      record.details = text(event.text4);
      reinterpret_cast<VESK_RunControlEventCallback>(subscriber.callback)(
          event.nullRecord ? nullptr : &record, user);
      break;
    }
    case EventKind::BreakStateChange: {
      VESK_BreakStateChangeEvent record{};
      record.type = event.type;
      record.breakName = text(event.text1);
      record.currentBreakState = text(event.text2);
      reinterpret_cast<VESK_BreakStateChangeEventCallback>(subscriber.callback)(
          event.nullRecord ? nullptr : &record, user);
      break;
    }
    case EventKind::Reconfiguration: {
      VESK_ReconfigurationEvent record{};
      record.type = event.type;
      record.devicesHaveChanged = event.deviceId;
      reinterpret_cast<VESK_ReconfigurationEventCallback>(subscriber.callback)(
          event.nullRecord ? nullptr : &record, user);
      break;
    }
    case EventKind::Action:
      break;
  }
}

}  // namespace vesksim
