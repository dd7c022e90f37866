// A register view of the current, halted thread through the target-control object: the 29
// integer, segment and control registers read one by one with ReadRegister, as the front end
// asks for them. Cold: the caches are emptied before each view (as run control empties them);
// cached: the view is repeated from the register cache. One batch read of the 29 (31 calls) is
// the minimum of a cold view, none of a cached one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchTarget.h"
#include "bench/FrontEndRegisters.h"
#include "bench/ObjectTarget.h"

namespace exdivesk::bench {
namespace {

void BM_ObjectReadRegistersBody(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  const auto latency = static_cast<std::uint32_t>(state.range(1));
  ObjectTarget target(4, latency);
  const std::vector<kolt_e_regid> ids = FrontEndRegisterIds();
  double refused = 0;
  const auto readView = [&] {
    for (kolt_e_regid id : ids) {
      kolt_u_regval value = {};
      refused += RefusedAsNotHalted([&] { target.object->ReadRegister(id, &value); });
      benchmark::DoNotOptimize(value.u64);
    }
  };
  if (cached) readView();  // fills the cache; the loop measures hits only
  CallMeter meter(latency);
  for (auto _ : state) {
    if (!cached) target.object->ClearCaches();
    readView();
  }
  meter.Report(state, static_cast<double>(state.iterations()),
               cached ? 0 : BatchReadCalls(static_cast<double>(ids.size())));
  state.counters["refused"] = refused;
}

void BM_ObjectReadRegisters(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_ObjectReadRegistersBody(state); });
}

BENCHMARK(BM_ObjectReadRegisters)
    ->ArgNames({"cached", "latency_us"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 20})
    ->Args({1, 20})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace exdivesk::bench
