// Connect and DisConnect of the target-control object with 1, 64 and 256 hardware threads.
// Connect is measured from the call until every thread's tracker has populated its thread (what
// the debugger waits for before its first status reads anything), with the library calls of that
// span and the resident memory one Connect adds per tracked thread (a Connect replaces the
// trackers of the previous one, so only the first Connect of an object adds its trackers; the
// peak over the runs is that one). DisConnect is measured on its own.
//
// Minimum calls: a Connect asks the library's version, connects and finishes the connection,
// reads the implementation's version and identifier, subscribes the five event callbacks, lists
// the threads, populates each thread and asks the current thread's core group (the service
// tables it looks up are not counted); a DisConnect unsubscribes the five callbacks and
// disconnects.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "bench/BenchTarget.h"
#include "bench/ObjectTarget.h"
#include "sim/VeskSimCallCost.h"

namespace exdivesk::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kConnectFixedCalls = 1 + 2 + 2 + 5 + kTopologyListingCalls + 1;
constexpr double kDisConnectCalls = 5 + 1;

enum class Measured { Connect, DisConnect };

void ReportSpans(benchmark::State& state, std::uint32_t latency, double calls, double wallUs,
                 double minimumCalls) {
  const auto runs = static_cast<double>(state.iterations());
  state.counters["calls"] = calls / runs;
  state.counters["min_calls"] = minimumCalls;
  state.counters["wall_us"] = wallUs / runs;
  state.counters["overhead"] = (calls > 0 && latency > 0) ? wallUs / (calls * latency) : 0.0;
  AddTableColumns(state);
}

void BM_ConnectionBody(benchmark::State& state, Measured measured) {
  const auto threadCount = static_cast<std::uint32_t>(state.range(0));
  const auto latency = static_cast<std::uint32_t>(state.range(1));
  ObjectTarget target(threadCount, 0, false);
  VeskSim_SetCallLatencyMicroseconds(latency);
  double calls = 0;
  double wallUs = 0;
  double peakPerThread = 0;
  for (auto _ : state) {
    const double residentBefore = ResidentBytes();
    std::uint64_t callsBefore = VeskSim_LibraryCallCount();
    auto start = Clock::now();
    target.Connect();
    target.AwaitAllThreadsSettled();
    const double connectUs =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const double connectCalls = static_cast<double>(VeskSim_LibraryCallCount() - callsBefore);
    const double residentAfter = ResidentBytes();
    if (residentAfter > residentBefore &&
        (residentAfter - residentBefore) / threadCount > peakPerThread) {
      peakPerThread = (residentAfter - residentBefore) / threadCount;
    }
    callsBefore = VeskSim_LibraryCallCount();
    start = Clock::now();
    RequireOk(target.object->DisConnect(), "DisConnect");
    const double disConnectUs =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    const double disConnectCalls = static_cast<double>(VeskSim_LibraryCallCount() - callsBefore);
    const bool connect = measured == Measured::Connect;
    calls += connect ? connectCalls : disConnectCalls;
    wallUs += connect ? connectUs : disConnectUs;
    state.SetIterationTime((connect ? connectUs : disConnectUs) / 1e6);
  }
  if (measured == Measured::Connect) {
    ReportSpans(state, latency, calls, wallUs,
                kConnectFixedCalls + kThreadPopulationCalls * threadCount);
    state.counters["rss_per_thread_kib"] = peakPerThread / 1024;
  } else {
    ReportSpans(state, latency, calls, wallUs, kDisConnectCalls);
  }
}

// Each run connects and waits for every tracker, which takes long with many threads; a fixed
// number of runs keeps the DisConnect rows (whose measured time is short) from repeating the
// Connect for minutes.
void RegisterConnectionBenchmarks(const char* name, Measured measured) {
  struct Size {
    std::int64_t threads;
    std::int64_t runs;
  };
  for (std::int64_t latency : {0, 20}) {
    for (const Size size : {Size{1, 200}, Size{64, 20}, Size{256, 5}}) {
      benchmark::RegisterBenchmark(name,
                                   [measured](benchmark::State& state) {
                                     RunReportingFailures(
                                         state, [&] { BM_ConnectionBody(state, measured); });
                                   })
          ->ArgNames({"threads", "latency_us"})
          ->Args({size.threads, latency})
          ->Iterations(size.runs)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

[[maybe_unused]] const bool kConnectionBenchmarksRegistered = [] {
  RegisterConnectionBenchmarks("BM_ObjectConnect", Measured::Connect);
  RegisterConnectionBenchmarks("BM_ObjectDisConnect", Measured::DisConnect);
  return true;
}();

}  // namespace
}  // namespace exdivesk::bench
