// A 2 MiB DMA read through the target-control object's DmaRead, as the front end's DMA helpers
// call it: each read finds the device's stream anew, then moves the bytes into library shared
// memory. The library moves at most its step (4 KiB in the simulator) per call, so 512 calls are
// the minimum; finding the stream is what this adds to the stream's own read (BM_DmaRead).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/BenchTarget.h"
#include "bench/ObjectTarget.h"
#include "sim/VeskSimCallCost.h"
#include "sim/VeskSimControl.h"

namespace exdivesk::bench {
namespace {

constexpr std::uint32_t kDmaBytes = 2 * 1024 * 1024;
constexpr std::uint64_t kDmaPhysical = 0x400000;
constexpr std::uint32_t kLibraryStep = 4096;

void BM_ObjectDmaReadBody(benchmark::State& state) {
  const auto latency = static_cast<std::uint32_t>(state.range(0));
  ObjectTarget target(4, 0);
  VeskSim_MapPhysical(kDmaPhysical, kDmaBytes);
  KOLTVESK::VESKKOLTBase::DmaDevices devices;
  RequireOk(target.object->GetDmaDevices(devices), "GetDmaDevices");
  const std::uint32_t device = devices.front().first;
  std::uint64_t shared = 0;
  RequireOk(target.object->AllocateSharedMemory(kDmaBytes, &shared), "AllocateSharedMemory");
  VeskSim_SetCallLatencyMicroseconds(latency);
  CallMeter meter(latency);
  std::uint64_t moved = 0;
  for (auto _ : state) {
    std::uint32_t done = 0;
    RequireOk(target.object->DmaRead(device, shared, kDmaPhysical, kDmaBytes, &done), "DmaRead");
    moved += done;
  }
  meter.Report(state, static_cast<double>(state.iterations()), kDmaBytes / kLibraryStep);
  VeskSim_SetCallLatencyMicroseconds(0);
  target.object->FreeSharedMemory(shared);
  if (moved != std::uint64_t{kDmaBytes} * static_cast<std::uint64_t>(state.iterations())) {
    state.SkipWithError("the read moved less");
  }
}

void BM_ObjectDmaRead(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_ObjectDmaReadBody(state); });
}

BENCHMARK(BM_ObjectDmaRead)
    ->ArgName("latency_us")
    ->Arg(0)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace exdivesk::bench
