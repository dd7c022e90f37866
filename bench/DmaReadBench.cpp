// A 2 MiB DMA read into library shared memory. The library moves at most its step (4 KiB in the
// simulator) per call, so 512 calls are the minimum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/BenchTarget.h"
#include "sim/VeskSimCallCost.h"
#include "sim/VeskSimControl.h"
#include "vesk/DmaStream.h"
#include "vesk/GeneralService.h"

namespace exdivesk::bench {
namespace {

constexpr std::uint32_t kDmaBytes = 2 * 1024 * 1024;
constexpr std::uint64_t kDmaPhysical = 0x400000;
constexpr std::uint32_t kLibraryStep = 4096;

void BM_DmaReadBody(benchmark::State& state) {
  const auto latency = static_cast<std::uint32_t>(state.range(0));
  // Built without latency, so that mapping, allocation and opening the stream run undelayed; the
  // real value is set just before the meter starts.
  BenchTarget target(4, 0);
  // Must follow the target's construction, which resets the simulator. The range starts at 4 MiB,
  // above the benchmark memory that ends at 3 MiB.
  VeskSim_MapPhysical(kDmaPhysical, kDmaBytes);
  KOLTVESK::GeneralService general(target.api);
  std::uint64_t shared = 0;
  if (general.AllocateSharedMemory(kDmaBytes, &shared) != 0) {
    state.SkipWithError("no shared memory");
    return;
  }
  auto stream = std::make_unique<KOLTVESK::DmaStream>(VESKSIM_DEFAULT_PORT, target.api);
  VeskSim_SetCallLatencyMicroseconds(latency);
  CallMeter meter(latency);
  std::uint64_t moved = 0;
  for (auto _ : state) moved += stream->Read(shared, kDmaPhysical, kDmaBytes);
  meter.Report(state, static_cast<double>(state.iterations()), kDmaBytes / kLibraryStep);
  VeskSim_SetCallLatencyMicroseconds(0);
  // The stream goes before the shared memory it read into is released.
  stream.reset();
  general.FreeSharedMemory(shared);
  // Widened to 64 bits because 2048 reads of 2 MiB already reach 2^32.
  if (moved != std::uint64_t{kDmaBytes} * static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("the read moved less");
}

void BM_DmaRead(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_DmaReadBody(state); });
}

// Iterations are chosen by wall time, the same measure as the wall_us column.
BENCHMARK(BM_DmaRead)
    ->ArgName("latency_us")
    ->Arg(0)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace exdivesk::bench
