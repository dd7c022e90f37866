// The target-control object's ReadMem on the current, halted thread: 8 bytes, 4 KiB and 64 KiB
// at each alignment setting (element widths 1, 2, 4 and 8; the default setting reads 8-byte
// elements as setting 3 does), at an aligned address and 3 bytes off, cold (caching off through
// option 31, so every read goes to the target) and from the memory cache (the same read
// repeated with caching on). A cold read needs one library read (three calls), a cached one
// none.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchTarget.h"
#include "bench/ObjectTarget.h"

namespace exdivesk::bench {
namespace {

constexpr std::uint32_t kCacheOption = 31;

void BM_ObjectReadMemBody(benchmark::State& state) {
  const auto bytes = static_cast<std::uint32_t>(state.range(0));
  const auto alignment = static_cast<kolt_e_align>(state.range(1));
  const auto misalignment = static_cast<std::uint64_t>(state.range(2));
  const bool cached = state.range(3) != 0;
  const auto latency = static_cast<std::uint32_t>(state.range(4));
  ObjectTarget target(4, latency);
  kolt_e_align previous = KOLT_ALIGN_DEFAULT;
  RequireOk(target.object->SetAlignment(alignment, &previous), "SetAlignment");
  RequireOk(target.object->SetOption(0, kCacheOption, cached ? 1 : 0), "SetOption");
  s_KOLTaddr address = PhysicalAddress(kBenchMemory + misalignment);
  std::vector<std::uint8_t> buffer(bytes);
  // The cached case measures hits only: the one read that fills the cache comes first.
  if (cached) RequireOk(target.object->ReadMem(&address, buffer.data(), bytes), "ReadMem");
  CallMeter meter(latency);
  double refused = 0;
  for (auto _ : state) {
    refused += RefusedAsNotHalted([&] { target.object->ReadMem(&address, buffer.data(), bytes); });
    benchmark::DoNotOptimize(buffer.data());
  }
  meter.Report(state, static_cast<double>(state.iterations()), cached ? 0 : kCallsPerRead);
  state.counters["refused"] = refused;
}

void BM_ObjectReadMem(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_ObjectReadMemBody(state); });
}

void ObjectMemoryCases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"bytes", "align", "misaligned", "cached", "latency_us"});
  for (std::int64_t latency : {0, 20}) {
    for (std::int64_t cached : {0, 1}) {
      for (std::int64_t bytes : {8, 4096, 65536}) {
        for (std::int64_t align : {KOLT_ALIGN_8, KOLT_ALIGN_16, KOLT_ALIGN_32, KOLT_ALIGN_64}) {
          for (std::int64_t misaligned : {0, 3}) {
            bench->Args({bytes, align, misaligned, cached, latency});
          }
        }
      }
    }
  }
}

BENCHMARK(BM_ObjectReadMem)->Apply(ObjectMemoryCases)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace exdivesk::bench
