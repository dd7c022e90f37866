// From the simulated library's call of the object's event callback with a halt of the current
// thread to the object's Status reporting the thread stopped: median and 99th percentile, with 1
// and 64 threads. Each sample first runs the thread (a go event, until Status
// reads it running) so that every halt is a real transition. The calls needed are the read of
// the thread's state once it has halted and the 8 bytes after its instruction pointer that the
// object's own debug-notification check reads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchTarget.h"
#include "bench/ObjectTarget.h"
#include "sim/VeskSimCallCost.h"
#include "sim/VeskSimControl.h"

namespace exdivesk::bench {
namespace {

using Clock = std::chrono::steady_clock;

void Inject(std::uint32_t did, std::uint32_t type) {
  VESK_RunControlEvent event = {};
  event.did = did;
  event.type = type;
  VeskSim_InjectRunControlEvent(&event, nullptr);
}

// When the simulated library last began to call the object's event callbacks.
Clock::time_point DeliveryTime() {
  const std::chrono::nanoseconds sinceEpoch(VeskSim_LastEventDeliveryNanoseconds());
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(sinceEpoch));
}

// Asks the object's status until it reads runState or the bound passes; false on the bound.
bool AwaitStatus(ObjectTarget& target, std::uint32_t runState) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    if (target.ReadStatus().runState == runState) return true;
    std::this_thread::yield();
  }
  return false;
}

void BM_ObjectHaltToStatusBody(benchmark::State& state) {
  const auto threadCount = static_cast<std::uint32_t>(state.range(0));
  const auto latency = static_cast<std::uint32_t>(state.range(1));
  ObjectTarget target(threadCount, latency);
  const std::uint32_t did = ObjectTarget::kCurrentThread;
  std::vector<double> samplesUs;
  std::uint64_t haltCalls = 0;
  for (auto _ : state) {
    VeskSim_SetHalted(did, 0);
    Inject(did, VESK_RunControlEvent_Type_Go);
    if (!AwaitStatus(target, KOLT_RUNSTATE_RUNNING)) {
      state.SkipWithError("the thread never read running");
      break;
    }
    VeskSim_SetHalted(did, 1);
    const std::uint64_t callsBefore = VeskSim_LibraryCallCount();
    const auto injected = Clock::now();
    Inject(did, VESK_RunControlEvent_Type_Halt);
    if (!AwaitStatus(target, KOLT_RUNSTATE_STOPPED)) {
      state.SkipWithError("the thread never read stopped");
      break;
    }
    const auto stopped = Clock::now();
    // From the library's call of the object's callback: the simulator's own hand-over to its
    // delivery thread before it stands in for the library's event latency, not the object's.
    const auto delivered = DeliveryTime();
    if (delivered < injected) {
      state.SkipWithError("the halt was never delivered");
      break;
    }
    const double us = std::chrono::duration<double, std::micro>(stopped - delivered).count();
    haltCalls += VeskSim_LibraryCallCount() - callsBefore;
    samplesUs.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  if (samplesUs.empty()) return;
  // From the halt event to the stopped status.
  const double calls = static_cast<double>(haltCalls) / static_cast<double>(samplesUs.size());
  ReportLatencySamples(state, std::move(samplesUs), calls, kHaltedStateCalls + kCallsPerRead,
                       latency);
}

void BM_ObjectHaltToStatus(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_ObjectHaltToStatusBody(state); });
}

BENCHMARK(BM_ObjectHaltToStatus)
    ->ArgNames({"threads", "latency_us"})
    ->Args({1, 0})
    ->Args({64, 0})
    ->Args({1, 20})
    ->Args({64, 20})
    ->UseManualTime()
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace exdivesk::bench
