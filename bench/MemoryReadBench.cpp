// Memory reads of one halted thread through the memory service: 8 bytes, 4 KiB and 64 KiB,
// element widths 1, 4 and 8 (the front end's alignment), at an aligned and a misaligned address.
// One library read (three calls) is the minimum for any of them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/BenchTarget.h"

namespace exdivesk::bench {
namespace {

void BM_ReadMemoryBody(benchmark::State& state) {
  const auto bytes = static_cast<std::uint32_t>(state.range(0));
  const auto width = static_cast<std::uint32_t>(state.range(1));
  const auto misalignment = static_cast<std::uint64_t>(state.range(2));
  const auto latency = static_cast<std::uint32_t>(state.range(3));
  BenchTarget target(4, latency);
  VESK_Address address{};
  address.size = sizeof(VESK_Address);
  address.type = VESK_ADDRESS_PHYSICAL;
  address.offset = kBenchMemory + misalignment;
  std::vector<std::uint8_t> buffer(bytes);
  CallMeter meter(latency);
  double refused = 0;
  for (auto _ : state) {
    refused += RefusedAsNotHalted([&] {
      target.memory->ReadMemory(BenchTarget::kFirstThread, &address, bytes / width, width,
                                buffer.data());
    });
    benchmark::DoNotOptimize(buffer.data());
  }
  meter.Report(state, static_cast<double>(state.iterations()), kCallsPerRead);
  state.counters["refused"] = refused;
}

void BM_ReadMemory(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_ReadMemoryBody(state); });
}

void MemoryCases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"bytes", "width", "misaligned", "latency_us"});
  for (std::int64_t latency : {0, 20}) {
    for (std::int64_t bytes : {8, 4096, 65536}) {
      for (std::int64_t width : {1, 4, 8}) {
        for (std::int64_t misaligned : {0, 3}) bench->Args({bytes, width, misaligned, latency});
      }
    }
  }
}

BENCHMARK(BM_ReadMemory)->Apply(MemoryCases)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace exdivesk::bench
