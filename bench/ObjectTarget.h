// The target-control object the front end drives, connected over the simulated target the
// benchmarks run on: N halted hardware threads, every tracker settled, the status read once (so
// that no thread counts as changed) and the caches empty.
#pragma once

#include <cstdint>
#include <memory>

#include "core/CKOLT.h"
#include "vesk/IVESKApi.h"
#include "vesk/VESKKOLTSorvane.h"

namespace exdivesk::bench {

// The object with one question the benchmarks ask that the front end cannot: whether every
// thread's tracker has finished populating its thread.
class BenchObject : public KOLTVESK::VESKKOLTSorvane {
 public:
  using VESKKOLTSorvane::VESKKOLTSorvane;
  // True when every tracker has populated its thread or given up on it.
  bool AllThreadsSettled();
};

class ObjectTarget {
 public:
  static constexpr std::uint32_t kCurrentThread = 1;  // the smallest id is current after Connect

  // Resets the simulator to threadCount threads, creates the object and, when connect is set,
  // connects it and waits until every thread reads halted; the per-call latency is set last.
  ObjectTarget(std::uint32_t threadCount, std::uint32_t latencyMicroseconds, bool connect = true);
  // Releases the object (ending its trackers) with the latency off, then resets the simulator.
  ~ObjectTarget();
  ObjectTarget(const ObjectTarget&) = delete;
  ObjectTarget& operator=(const ObjectTarget&) = delete;

  // Connects the object; a refused connection throws KOLTStdException.
  void Connect();
  // Waits (bounded) until every tracker has settled; throws KOLTStdException code 35 when not.
  void AwaitAllThreadsSettled();
  // Waits (bounded) until every thread has processed a halt of the core group and the object's
  // status reads stopped, then reads the status once more so that no thread counts as changed.
  void AwaitHalted();
  // The object's status; a failure throws KOLTStdException.
  kolt_s_state ReadStatus();

  std::shared_ptr<IVESKApi> api;
  std::shared_ptr<BenchObject> object;
  kolt_s_con block = {};
};

// Throws KOLTStdException (code 1 with the operation's name) when a target-control operation
// answers anything but KOLT_OK.
void RequireOk(kolt_e_ret result, const char* operation);

// Address records of the object's memory operations.
s_KOLTaddr PhysicalAddress(std::uint64_t offset);

}  // namespace exdivesk::bench
