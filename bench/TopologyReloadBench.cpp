// What connecting spends on the target's threads: the device topology's reload building one
// real state tracker per hardware thread (each populated from the target, each with its worker)
// and dropping them again, with 1, 64 and 256 threads; with the resident memory each tracked
// thread adds. The minimum counts the listing of the threads and each thread's population.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/BenchTarget.h"
#include "core/EnumNameTables.h"
#include "sim/VeskSimCallCost.h"
#include "state/StateManagerCreator.h"
#include "vesk/DeviceService.h"

// The tracker creator registers itself while the module loads; naming it here links that
// registration into this program (a static library gives only what is referenced).
decltype(&KOLTVESK::CreateStateManager) volatile benchLinkedTrackerCreator =
    &KOLTVESK::CreateStateManager;

namespace exdivesk::bench {
namespace {

void BM_TopologyReloadBody(benchmark::State& state) {
  const auto threadCount = static_cast<std::uint32_t>(state.range(0));
  const auto latency = static_cast<std::uint32_t>(state.range(1));
  BenchTarget target(threadCount, 0);
  target.trackers->Clear();
  auto devices = std::make_shared<KOLTVESK::DeviceService>(target.api, nullptr, target.trackers,
                                                           COREGROUP_GPC);
  VeskSim_SetCallLatencyMicroseconds(latency);
  double peakPerThread = 0;
  CallMeter meter(latency);
  for (auto _ : state) {
    const double before = ResidentBytes();
    devices->Reload();
    const double after = ResidentBytes();
    if (after > before && (after - before) / threadCount > peakPerThread) {
      peakPerThread = (after - before) / threadCount;
    }
    target.trackers->Clear();
  }
  meter.Report(state, static_cast<double>(state.iterations()),
               kTopologyListingCalls + kThreadPopulationCalls * threadCount);
  state.counters["rss_per_thread_kib"] = peakPerThread / 1024;
  VeskSim_SetCallLatencyMicroseconds(0);
}

void BM_TopologyReload(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_TopologyReloadBody(state); });
}

BENCHMARK(BM_TopologyReload)
    ->ArgNames({"threads", "latency_us"})
    ->Args({1, 0})
    ->Args({64, 0})
    ->Args({256, 0})
    ->Args({1, 20})
    ->Args({64, 20})
    ->Args({256, 20})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace exdivesk::bench
