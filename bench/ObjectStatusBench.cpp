// The target-control object's Status with 1, 8, 64 and 256 hardware threads, idle and while the
// simulated library delivers 10,000 go and halt events per second spread over the threads (through
// the object's event callbacks, as the probe's events arrive). Status answers from the trackers'
// states and its caches, so its minimum is no library call; under the storm the calls column also
// counts the trackers' own calls while they process the events, and events_per_s the events
// handed to the library while Status ran (their delivery to the object may lag behind).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/BenchTarget.h"
#include "bench/EventStorm.h"
#include "bench/ObjectTarget.h"
#include "sim/VeskSimControl.h"

namespace exdivesk::bench {
namespace {

// The simulator queues the event for its event thread, as the library buffers what the probe
// reports, and returns at once.
void InjectRunControl(std::uint32_t did, bool go) {
  VESK_RunControlEvent event = {};
  event.did = did;
  event.type = go ? VESK_RunControlEvent_Type_Go : VESK_RunControlEvent_Type_Halt;
  VeskSim_InjectRunControlEvent(&event, nullptr);
}

void BM_ObjectStatusBody(benchmark::State& state) {
  const auto threadCount = static_cast<std::uint32_t>(state.range(0));
  const bool storm = state.range(1) != 0;
  const auto latency = static_cast<std::uint32_t>(state.range(2));
  ObjectTarget target(threadCount, latency);
  std::unique_ptr<EventStorm> events;
  if (storm) events = std::make_unique<EventStorm>(1, threadCount, InjectRunControl);
  target.ReadStatus();  // the debug-notification check of the halted thread fills the caches
  CallMeter meter(latency);
  StormMeter stormMeter(events.get());
  for (auto _ : state) {
    kolt_s_state status = {};
    target.object->Status(&status);
    benchmark::DoNotOptimize(status.threads);
  }
  meter.Report(state, static_cast<double>(state.iterations()), 0);
  stormMeter.Report(state);
  events.reset();
  // The storm's last events are delivered before the object goes.
  VeskSim_WaitForEventQuiescence(10000);
}

void BM_ObjectStatus(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_ObjectStatusBody(state); });
}

void ObjectStatusCases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"threads", "storm", "latency_us"});
  for (std::int64_t latency : {0, 20}) {
    for (std::int64_t storm : {0, 1}) {
      for (std::int64_t threads : {1, 8, 64, 256}) bench->Args({threads, storm, latency});
    }
  }
}

BENCHMARK(BM_ObjectStatus)
    ->Apply(ObjectStatusCases)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace exdivesk::bench
