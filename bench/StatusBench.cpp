// The status collection: a copy of every thread's state from the tracker list, with 1, 8, 64
// and 256 hardware threads, idle and while run-control events arrive at 10,000 per second spread
// over the threads (delivered to the trackers as the library's event threads deliver them). The
// trackers answer from their own state, so the minimum is no library call at all; under the
// storm the calls column counts the trackers' own calls while they process the events, and
// events_per_s the events the tracker list took while the copies ran back to back (a copy must
// not hold the storm back: all 10,000 per second should get through).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/BenchTarget.h"
#include "bench/EventStorm.h"
#include "state/TargetEvent.h"

namespace exdivesk::bench {
namespace {

void BM_StatusBody(benchmark::State& state) {
  const auto threadCount = static_cast<std::uint32_t>(state.range(0));
  const bool storm = state.range(1) != 0;
  const auto latency = static_cast<std::uint32_t>(state.range(2));
  BenchTarget target(threadCount, latency);
  std::unique_ptr<EventStorm> events;
  if (storm) {
    events = std::make_unique<EventStorm>(
        BenchTarget::kFirstThread, threadCount, [&target](std::uint32_t did, bool go) {
          KOLTVESK::TargetEvent event;
          event.kind = go ? KOLTVESK::TargetEventKind::Go : KOLTVESK::TargetEventKind::Halt;
          target.trackers->SignalEvent(did, event);
        });
  }
  KOLTVESK::StateManagerList::ThreadStates states;
  CallMeter meter(latency);
  StormMeter stormMeter(events.get());
  for (auto _ : state) {
    target.trackers->GetThreadStates(true, states);
    benchmark::DoNotOptimize(states.size());
  }
  meter.Report(state, static_cast<double>(state.iterations()), 0);
  stormMeter.Report(state);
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
