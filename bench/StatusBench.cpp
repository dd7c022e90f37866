// The status collection: a copy of every thread's state from the tracker list, with 1, 8, 64
// and 256 hardware threads, idle and while run-control events arrive at 10,000 per second spread
// over the threads (delivered to the trackers as the library's event threads deliver them). The
// trackers answer from their own state, so the minimum is no library call at all; under the
// storm the calls column counts the trackers' own calls while they process the events.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "bench/BenchTarget.h"
#include "state/TargetEvent.h"

namespace exdivesk::bench {
namespace {

constexpr std::uint32_t kEventsPerSecond = 10000;

// Delivers alternating go and halt events round the threads at a steady rate until it ends.
class EventStorm {
 public:
  EventStorm(KOLTVESK::StateManagerList& trackers, std::uint32_t threadCount)
      : worker_([this, &trackers, threadCount] { Run(trackers, threadCount); }) {}
  ~EventStorm() {
    stop_.store(true);
    worker_.join();
  }
  EventStorm(const EventStorm&) = delete;
  EventStorm& operator=(const EventStorm&) = delete;

 private:
  void Run(KOLTVESK::StateManagerList& trackers, std::uint32_t threadCount) {
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    while (!stop_.load()) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const auto due = static_cast<std::uint64_t>(elapsed * kEventsPerSecond);
      for (; sent < due && !stop_.load(); ++sent) {
        KOLTVESK::TargetEvent event;
        const std::uint32_t round = static_cast<std::uint32_t>(sent / threadCount);
        event.kind =
            (round % 2 == 0) ? KOLTVESK::TargetEventKind::Go : KOLTVESK::TargetEventKind::Halt;
        trackers.SignalEvent(
            BenchTarget::kFirstThread + static_cast<std::uint32_t>(sent % threadCount), event);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  std::atomic<bool> stop_{false};
  std::thread worker_;
};

void BM_StatusBody(benchmark::State& state) {
  const auto threadCount = static_cast<std::uint32_t>(state.range(0));
  const bool storm = state.range(1) != 0;
  const auto latency = static_cast<std::uint32_t>(state.range(2));
  BenchTarget target(threadCount, latency);
  std::unique_ptr<EventStorm> events;
  if (storm) events = std::make_unique<EventStorm>(*target.trackers, threadCount);
  KOLTVESK::StateManagerList::ThreadStates states;
  CallMeter meter(latency);
  for (auto _ : state) {
    target.trackers->GetThreadStates(true, states);
    benchmark::DoNotOptimize(states.size());
  }
  meter.Report(state, static_cast<double>(state.iterations()), 0);
  events.reset();
}

void BM_Status(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_StatusBody(state); });
}

void StatusCases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"threads", "storm", "latency_us"});
  for (std::int64_t latency : {0, 20}) {
    for (std::int64_t storm : {0, 1}) {
      for (std::int64_t threads : {1, 8, 64, 256}) bench->Args({threads, storm, latency});
    }
  }
}

BENCHMARK(BM_Status)
    ->Apply(StatusCases)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace exdivesk::bench
