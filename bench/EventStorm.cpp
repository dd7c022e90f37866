#include "bench/EventStorm.h"

#include <chrono>
#include <utility>

namespace exdivesk::bench {

EventStorm::EventStorm(std::uint32_t firstThread, std::uint32_t threadCount, Deliver deliver)
    : firstThread_(firstThread),
      threadCount_(threadCount),
      deliver_(std::move(deliver)),
      worker_([this] { Run(); }) {}

EventStorm::~EventStorm() {
  stop_.store(true);
  worker_.join();
}

void EventStorm::Run() {
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t sent = 0;
  while (!stop_.load()) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto due = static_cast<std::uint64_t>(elapsed * kEventsPerSecond);
    for (; sent < due && !stop_.load(); ++sent) {
      // Every thread gets a go in one round and a halt in the next.
      const auto round = static_cast<std::uint32_t>(sent / threadCount_);
      deliver_(firstThread_ + static_cast<std::uint32_t>(sent % threadCount_), round % 2 == 0);
      delivered_.fetch_add(1);
    }
    // Sending catches up on what fell due meanwhile, so the rate holds whatever the pause.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

}  // namespace exdivesk::bench
