// A storm of run-control events: alternating go and halt events round the threads at 10,000 per
// second, handed to a delivery function on a thread of the storm's own until the storm ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace exdivesk::bench {

class EventStorm {
 public:
  static constexpr std::uint32_t kEventsPerSecond = 10000;

  // go is true for a go event, false for a halt; did counts from firstThread.
  using Deliver = std::function<void(std::uint32_t did, bool go)>;

  EventStorm(std::uint32_t firstThread, std::uint32_t threadCount, Deliver deliver);
  // Stops sending and joins the storm's thread.
  ~EventStorm();
  EventStorm(const EventStorm&) = delete;
  EventStorm& operator=(const EventStorm&) = delete;

  // Events whose delivery function has returned so far.
  std::uint64_t Delivered() const { return delivered_.load(); }

 private:
  void Run();

  const std::uint32_t firstThread_;
  const std::uint32_t threadCount_;
  const Deliver deliver_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> delivered_{0};
  std::thread worker_;  // last: starts once everything it reads is set
};

}  // namespace exdivesk::bench
