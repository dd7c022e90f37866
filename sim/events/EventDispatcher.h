#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/vesk/VeskApi.h"
#include "sim/events/OwnedEvent.h"

namespace vesksim {

// Callbacks of every kind, kept as one function-pointer type and cast back for the call.
using AnyCallback = void (*)();

struct Subscriber {
  AnyCallback callback = nullptr;
  uint64_t user = 0;
};

// Delivers events to the subscribers on the simulator's own threads: by default one thread in
// FIFO order; optionally N threads, with events either spread over them or routed by device so
// that each device's events keep their order. No lock is held while a callback runs, so
// callbacks may call back into the library.
class EventDispatcher {
 public:
  // A callback subscribed again keeps its place and takes the new user value.
  void Subscribe(EventKind kind, AnyCallback callback, uint64_t user);
  // false when the callback was not subscribed. Once it returns, the callback is not running on
  // any simulator thread and will not be called again; called from inside a callback it does
  // not wait (the caller's own delivery is still in flight).
  bool Unsubscribe(EventKind kind, AnyCallback callback);
  std::vector<Subscriber> Subscribers(EventKind kind);

  void Post(OwnedEvent event);
  // Returns after every subscriber returned (delivers on the calling thread when called from
  // inside a callback, which would otherwise wait for itself).
  void PostAndWait(OwnedEvent event);
  // true when nothing is queued or being delivered; false on timeout.
  bool WaitForQuiescence(uint32_t timeoutMs);
  void SetThreads(uint32_t count, bool routeByDevice);
  // Drops queued events and subscriptions and waits for deliveries in flight (unless called from
  // inside a callback).
  void Reset();

  static bool InsideCallback();

 private:
  void EnsureWorkers(std::unique_lock<std::mutex>& lock);
  void Worker(size_t index);
  void Deliver(std::unique_lock<std::mutex>& lock, OwnedEvent& event);
  static void Call(EventKind kind, const OwnedEvent& event, const Subscriber& subscriber);
  bool Subscribed(EventKind kind, AnyCallback callback, uint64_t* user) const;
  bool IdleLocked() const;

  // Guards every member below. Taken after Simulator::stateMutex when both are held (operations
  // post their events in order of their state changes); released while a callback or an action
  // runs.
  std::mutex mutex_;
  std::condition_variable work_;                // an event was queued
  std::condition_variable idle_;                // a delivery ended, a callback returned
  std::vector<std::deque<OwnedEvent>> queues_;  // one per worker
  std::vector<std::thread> workers_;            // never joined: they live as long as the process
  uint32_t active_ = 1;
  bool routeByDevice_ = false;
  size_t nextQueue_ = 0;
  uint32_t busy_ = 0;  // events being delivered now
  std::array<std::vector<Subscriber>, kEventKinds> subscribers_;
  std::map<std::pair<uint32_t, AnyCallback>, uint32_t> inFlight_;  // (kind, callback) calls running
};

}  // namespace vesksim
