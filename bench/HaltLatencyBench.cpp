// From a halt event reaching a running thread's tracker to the status collection reporting the
// thread stopped: median and 99th percentile, with 1 and 64 threads. Each sample first runs the
// thread (a go event, waited for) so that every halt is a real transition. The go needs no
// library call, the halt the read of the thread's state.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "bench/BenchTarget.h"
#include "sim/VeskSimCallCost.h"
#include "sim/VeskSimControl.h"
#include "state/TargetEvent.h"
#include "state/ThreadState.h"

namespace exdivesk::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Asks the thread's state until it reads runState or the bound passes; false on the bound.
bool AwaitRunState(KOLTVESK::StateManagerList& trackers, std::uint32_t did,
                   KOLTVESK::ThreadRunState runState) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  KOLTVESK::ThreadState copy;
  while (Clock::now() < deadline) {
    if (trackers.GetThreadState(did, false, &copy) && copy.runState == runState) return true;
    std::this_thread::yield();
  }
  return false;
}

void Signal(KOLTVESK::StateManagerList& trackers, std::uint32_t did,
            KOLTVESK::TargetEventKind kind) {
  KOLTVESK::TargetEvent event;
  event.kind = kind;
  trackers.SignalEvent(did, event);
}

void BM_HaltToStatusBody(benchmark::State& state) {
  const auto threadCount = static_cast<std::uint32_t>(state.range(0));
  const auto latency = static_cast<std::uint32_t>(state.range(1));
  BenchTarget target(threadCount, latency);
  const std::uint32_t did = BenchTarget::kFirstThread + threadCount - 1;
  std::vector<double> samplesUs;
  const std::uint64_t callsAtStart = VeskSim_LibraryCallCount();
  for (auto _ : state) {
    VeskSim_SetHalted(did, 0);
    Signal(*target.trackers, did, KOLTVESK::TargetEventKind::Go);
    if (!AwaitRunState(*target.trackers, did, KOLTVESK::ThreadRunState::Running)) {
      state.SkipWithError("the thread never read running");
      break;
    }
    VeskSim_SetHalted(did, 1);
    const auto start = Clock::now();
    Signal(*target.trackers, did, KOLTVESK::TargetEventKind::Halt);
    if (!AwaitRunState(*target.trackers, did, KOLTVESK::ThreadRunState::Stopped)) {
      state.SkipWithError("the thread never read stopped");
      break;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    samplesUs.push_back(us);
    state.SetIterationTime(us / 1e6);
  }
  if (samplesUs.empty()) return;
  // Go and halt together: the halt is read from the target.
  const double calls = static_cast<double>(VeskSim_LibraryCallCount() - callsAtStart) /
                       static_cast<double>(samplesUs.size());
  ReportLatencySamples(state, std::move(samplesUs), calls, kHaltedStateCalls, latency);
}

void BM_HaltToStatus(benchmark::State& state) {
  RunReportingFailures(state, [&] { BM_HaltToStatusBody(state); });
}

BENCHMARK(BM_HaltToStatus)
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
