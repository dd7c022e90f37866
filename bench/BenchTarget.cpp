/*
 * Puts the simulator into a known state, builds the services and one tracker per thread on it, and
 * turns the cost of a measured loop into the counters of the result table. A meter takes its
 * starting count and time when constructed and reports the difference, so a benchmark constructs
 * it after the target and right before the loop. The call latency belongs to the simulator, not to
 * the target object, which is why both constructor and destructor set it.
 */
#include "bench/BenchTarget.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "core/KOLTStdException.h"
#include "sim/VeskSimCallCost.h"
#include "sim/VeskSimControl.h"
#include "state/StateManager.h"
#include "vesk/VESKApiAccessImpl.h"

namespace exdivesk::bench {

void ResetSimulatedTarget(std::uint32_t threadCount) {
  VeskSim_SetCallLatencyMicroseconds(0);
  VeskSim_Reset();
  VeskSim_SetCallLogEnabled(0);  // a log of millions of calls would measure the log
  // The state after the reset serves for four threads; any other count replaces the topology, with
  // the domain and core group added before the threads that name them. A count of 64 gives ids 1
  // to 64.
  if (threadCount != 4) {
    VeskSim_ClearTopology();
    VeskSim_AddTargetDomain(VESKSIM_DEFAULT_DOMAIN);
    VeskSim_AddCoreGroup(VESKSIM_DEFAULT_CORE_GROUP, VESKSIM_DEFAULT_DOMAIN);
    for (std::uint32_t did = BenchTarget::kFirstThread;
         did < BenchTarget::kFirstThread + threadCount; ++did) {
      const std::string name = "Thread " + std::to_string(did);
      VeskSim_AddThread(did, VESKSIM_DEFAULT_DOMAIN, VESKSIM_DEFAULT_CORE_GROUP, "GPC",
                        name.c_str(), "TAV", 1);
    }
  }
  VeskSim_MapPhysical(kBenchMemory, kBenchMemorySize);
}

// The first two fields of statm are the total and the resident size in pages, so the first is read
// only to get past it. If the file can't be read, the result is 0.
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

BenchTarget::BenchTarget(std::uint32_t threadCount, std::uint32_t latencyMicroseconds) {
  ResetSimulatedTarget(threadCount);

  api = std::make_shared<KOLTVESK::VESKApiAccessImpl>();
  api->ConnectSingleton("benchmarks");
  api->FinishInitialization();
  trackers = std::make_shared<KOLTVESK::StateManagerList>();
  KOLTVESK::StateManagerList::StateManagers managers;
  for (std::uint32_t index = 0; index < threadCount; ++index) {
    // One queue per thread, shared by the tracker and its target access.
    auto queue = std::make_shared<KOLTVESK::EventQueue>();
    auto access = std::make_shared<KOLTVESK::VeskTargetAccess>(queue, api, nullptr);
    // The map key is the thread id, the second argument a position from 0: thread 1 has index 0.
    managers[kFirstThread + index] =
        std::make_shared<KOLTVESK::StateManager>(kFirstThread + index, index, access, queue);
  }
  trackers->SetStateManagers(managers);
  // A tracker answers "not halted" while its worker holds the state lock (it does at its start),
  // so measuring begins once every thread reads halted; the bound keeps a broken build finite.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // All threads share the one deadline. A thread passes only when the query succeeds and also
  // reads halted.
  for (std::uint32_t did = kFirstThread; did < kFirstThread + threadCount; ++did) {
    bool halted = false;
    while ((!trackers->IsHalted(did, &halted) || !halted) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  receipts = std::make_shared<KOLTVESK::OperationReceipt>(api);
  bitData = std::make_shared<KOLTVESK::BitDataService>(api);
  memory = std::make_unique<KOLTVESK::MemoryService>(api, receipts, bitData, trackers);
  registers = std::make_unique<KOLTVESK::RegisterService>(api, receipts, bitData, trackers);
  VeskSim_SetCallLatencyMicroseconds(latencyMicroseconds);
}

BenchTarget::~BenchTarget() {
  // Latency goes first, so that calls made during the teardown aren't delayed.
  VeskSim_SetCallLatencyMicroseconds(0);
  // The trackers end with their last share; the list holds it (and the trackers' accesses hold
  // no share of the list here), so clearing it joins every worker.
  trackers->Clear();
  // Only after the workers have been joined, so that none of them still uses the simulator while
  // it is reset.
  VeskSim_Reset();
}

// The clock is read last, which keeps the reading of the call counter out of the measured time.
CallMeter::CallMeter(std::uint32_t latencyMicroseconds)
    : latency_(latencyMicroseconds),
      callsAtStart_(VeskSim_LibraryCallCount()),
      start_(std::chrono::steady_clock::now()) {}

// Calls and wall time are divided by the operations, while overhead compares the totals. For 10
// operations with 30 calls in 900 us at 20 us latency: calls 3, wall_us 90, overhead 900 / 600 =
// 1.5. Zero operations or zero latency give 0 instead of a division by zero.
void CallMeter::Report(benchmark::State& state, double operations, double minimumCalls) const {
  const double wallUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_).count();
  const double calls = static_cast<double>(VeskSim_LibraryCallCount() - callsAtStart_);
  const double perOperation = operations > 0 ? 1.0 / operations : 0.0;
  state.counters["calls"] = calls * perOperation;
  state.counters["min_calls"] = minimumCalls;
  state.counters["wall_us"] = wallUs * perOperation;
  state.counters["overhead"] = (calls > 0 && latency_ > 0) ? wallUs / (calls * latency_) : 0.0;
  AddTableColumns(state);
}

// Keeps the pointer without owning it, so a storm must outlive the meter.
StormMeter::StormMeter(const EventStorm* storm)
    : storm_(storm),
      deliveredAtStart_(storm != nullptr ? storm->Delivered() : 0),
      start_(std::chrono::steady_clock::now()) {}

void StormMeter::Report(benchmark::State& state) const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  state.counters["events_per_s"] =
      (storm_ != nullptr && seconds > 0)
          ? static_cast<double>(storm_->Delivered() - deliveredAtStart_) / seconds
          : 0.0;
}

void ReportLatencySamples(benchmark::State& state, std::vector<double> samplesUs,
                          double callsPerSample, double minimumCalls, std::uint32_t latencyUs) {
  if (samplesUs.empty()) return;
  std::sort(samplesUs.begin(), samplesUs.end());
  // With an even number of samples this is the upper of the middle two: index 2 of 4.
  const double median = samplesUs[samplesUs.size() / 2];
  state.counters["calls"] = callsPerSample;
  state.counters["min_calls"] = minimumCalls;
  state.counters["wall_us"] = median;
  // Rounds down and stays below the size: 500 samples give index 495.
  state.counters["p99_us"] = samplesUs[(samplesUs.size() * 99) / 100];
  state.counters["overhead"] =
      (callsPerSample > 0 && latencyUs > 0) ? median / (callsPerSample * latencyUs) : 0.0;
  AddTableColumns(state);
}

void AddTableColumns(benchmark::State& state) {
  // Every benchmark has every column, so that the program prints one table.
  for (const char* column : {"calls", "min_calls", "wall_us", "overhead", "p99_us", "refused",
                             "rss_per_thread_kib", "events_per_s"}) {
    // emplace leaves an existing counter alone, so values reported earlier survive; a later
    // assignment still replaces the 0.
    state.counters.emplace(column, 0.0);
  }
}

}  // namespace exdivesk::bench

namespace exdivesk::bench {

// The body's locals, such as its target, are already destroyed when the handler runs. Other
// exception types pass through.
void RunReportingFailures(benchmark::State& state, const std::function<void()>& body) {
  try {
    body();
  } catch (const KOLTStdException& failure) {
    const std::string text = KoltErrorText(failure);
    std::fprintf(stderr, "benchmark failed: %s\n", text.c_str());
    state.SkipWithError(text.c_str());
  }
}

}  // namespace exdivesk::bench
