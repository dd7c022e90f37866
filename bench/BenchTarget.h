// The simulated target the benchmarks run on: a target domain of N halted hardware threads, the
// library connected, the memory and register services, and one real state tracker per thread in
// the tracker list, built the way the device topology builds them.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "bench/EventStorm.h"
#include "core/KOLTStdException.h"
#include "state/EventQueue.h"
#include "state/StateManagerList.h"
#include "state/VeskTargetAccess.h"
#include "vesk/BitDataService.h"
#include "vesk/IVESKApi.h"
#include "vesk/MemoryService.h"
#include "vesk/OperationReceipt.h"
#include "vesk/RegisterService.h"

namespace exdivesk::bench {

// Physical memory every benchmark target maps (1 MiB).
constexpr std::uint64_t kBenchMemory = 0x200000;
constexpr std::uint64_t kBenchMemorySize = 0x100000;

// Resets the simulator to threadCount halted threads (ids 1..threadCount, core group "GPC", the
// default target's registers and page tables), with the call log off, no call latency and the
// benchmark memory mapped.
void ResetSimulatedTarget(std::uint32_t threadCount);

// Resident memory of this process in bytes.
double ResidentBytes();

class BenchTarget {
 public:
  // Resets the simulator to threadCount threads (ids 1..threadCount), sets the per-call latency
  // (after the set-up, which runs without it) and builds the services and trackers.
  BenchTarget(std::uint32_t threadCount, std::uint32_t latencyMicroseconds);
  ~BenchTarget();
  BenchTarget(const BenchTarget&) = delete;
  BenchTarget& operator=(const BenchTarget&) = delete;

  static constexpr std::uint32_t kFirstThread = 1;

  std::shared_ptr<IVESKApi> api;
  std::shared_ptr<KOLTVESK::StateManagerList> trackers;
  std::shared_ptr<KOLTVESK::OperationReceipt> receipts;
  std::shared_ptr<KOLTVESK::BitDataService> bitData;
  std::unique_ptr<KOLTVESK::MemoryService> memory;
  std::unique_ptr<KOLTVESK::RegisterService> registers;
};

// The fewest library calls an operation's reads need through the library's interface, as the
// min_calls column states them. One read is three calls: it starts, its value is taken from its
// receipt, and the receipt is destroyed. A batch of n register reads is n + 2: the batch, one
// value per register, one release of all receipts.
inline constexpr double kCallsPerRead = 3;
constexpr double BatchReadCalls(double registers) {
  return registers + 2;
}
// A halted thread's state: the 19 registers that its execution-mode decision and its
// debug-notification check read (RIP, CS, RFLAGS, CR0, the CS access rights, CR4, EFER, the other
// five segment selectors, the six segment bases and the GDT base) in one batch, then the 8 bytes
// at the instruction pointer.
inline constexpr double kHaltedStateCalls = BatchReadCalls(19) + kCallsPerRead;
// Connecting to a thread: its core-group, name and type properties and its run status, one call
// each, and the state of the halted thread.
inline constexpr double kThreadPopulationCalls = 4 + kHaltedStateCalls;
// Listing the threads: the number of target domains and their ids, the number of threads of the
// domain and their ids.
inline constexpr double kTopologyListingCalls = 4;

// Library calls and wall time over the measured loop, reported per operation as the columns of
// the table: calls, min_calls, wall_us and overhead = wall / (calls x latency).
class CallMeter {
 public:
  explicit CallMeter(std::uint32_t latencyMicroseconds);
  // Call once after the loop; operations is the number of operations the loop ran.
  void Report(benchmark::State& state, double operations, double minimumCalls) const;

 private:
  std::uint32_t latency_;
  std::uint64_t callsAtStart_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace exdivesk::bench

namespace exdivesk::bench {

// Runs one operation of a halted thread; true when the back end refused it as "not halted"
// (code 36), which a tracker answers whenever its worker holds the state lock at that moment.
// The benchmarks count such refusals in a column of their own instead of stopping.
template <typename Operation>
bool RefusedAsNotHalted(Operation&& operation) {
  try {
    operation();
    return false;
  } catch (const KOLTStdException& failure) {
    if (failure.Code() != 36) throw;
    return true;
  }
}

// Counts what an event storm delivered while a measured loop ran, as the events_per_s column.
class StormMeter {
 public:
  explicit StormMeter(const EventStorm* storm);
  // Call once after the loop; without a storm the column reads 0.
  void Report(benchmark::State& state) const;

 private:
  const EventStorm* storm_;
  std::uint64_t deliveredAtStart_;
  std::chrono::steady_clock::time_point start_;
};

// Reports latency samples (microseconds, one per operation): the median as wall time, the 99th
// percentile, the calls per operation against the fewest the operation needs, and the overhead
// at the simulated latency; then the other columns.
void ReportLatencySamples(benchmark::State& state, std::vector<double> samplesUs,
                          double callsPerSample, double minimumCalls, std::uint32_t latencyUs);

// Gives the benchmark every column of the table that it does not fill itself (as 0).
void AddTableColumns(benchmark::State& state);

// Runs a benchmark's body; a failure of the back end ends that benchmark with its text in the
// table instead of ending the program.
void RunReportingFailures(benchmark::State& state, const std::function<void()>& body);

}  // namespace exdivesk::bench
