/*
 * Builds a connected, halted target-control object over the simulator for the benchmarks and takes
 * it down again. The constructor resets the simulator, creates the object and, if asked, connects
 * it, waits for the trackers and then for a stopped status. Both waits poll against their own
 * deadline and throw when it passes, so a stuck simulator ends in an exception, not a hang.
 */
#include "bench/ObjectTarget.h"

#include <chrono>
#include <string>
#include <thread>

#include "bench/BenchTarget.h"
#include "core/KOLTStdException.h"
#include "sim/VeskSimCallCost.h"
#include "sim/VeskSimControl.h"
#include "state/StateManagerCreator.h"
#include "state/StateManagerList.h"
#include "state/ThreadState.h"
#include "vesk/VESKApiAccessImpl.h"

namespace exdivesk::bench {

namespace {

// The tracker creator registers itself while its module loads; naming it keeps that module in
// this program.
[[maybe_unused]] const auto kObjectTrackerCreator = &KOLTVESK::CreateStateManager;

constexpr std::uint32_t kUnresponsiveCode = 35;
constexpr auto kSettleBound = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

}  // namespace

bool BenchObject::AllThreadsSettled() {
  KOLTVESK::StateManagerList::ThreadStates states;
  stateManagers->GetThreadStates(false, states);
  for (const auto& entry : states) {
    // A failed initialization counts as settled, otherwise one such thread would hold the wait
    // until its deadline. An empty list also counts as settled.
    if (!entry.second.populated && !entry.second.initializationFailed) return false;
  }
  return true;
}

ObjectTarget::ObjectTarget(std::uint32_t threadCount, std::uint32_t latencyMicroseconds,
                           bool connect) {
  ResetSimulatedTarget(threadCount);
  api = std::make_shared<KOLTVESK::VESKApiAccessImpl>();
  object = std::make_shared<BenchObject>(api, 1);
  if (connect) {
    Connect();
    AwaitHalted();
  }
  // Set after the setup, so connecting and populating many threads is not slowed by the simulated
  // delay.
  VeskSim_SetCallLatencyMicroseconds(latencyMicroseconds);
}

ObjectTarget::~ObjectTarget() {
  VeskSim_SetCallLatencyMicroseconds(0);
  object.reset();
  VeskSim_Reset();
}

void ObjectTarget::Connect() {
  block = {};
  block.clientName = "benchmarks";
  block.arguments = "";
  RequireOk(object->Connect(&block), "Connect");
}

void ObjectTarget::AwaitAllThreadsSettled() {
  const auto deadline = Clock::now() + kSettleBound;
  while (!object->AllThreadsSettled()) {
    if (Clock::now() >= deadline) {
      throw KOLTStdException(kUnresponsiveCode, "the trackers did not settle");
    }
    std::this_thread::yield();
  }
}

void ObjectTarget::AwaitHalted() {
  AwaitAllThreadsSettled();
  // A halt of the halted core group changes nothing, and it reaches a tracker only once its
  // worker has started; a status copy waits until every tracker has processed it.
  VESK_RunControlEvent halt = {};
  halt.did = VESKSIM_DEFAULT_CORE_GROUP;
  halt.type = VESK_RunControlEvent_Type_Halt;
  VeskSim_InjectRunControlEvent(&halt, nullptr);
  if (VeskSim_WaitForEventQuiescence(10000) != 1) {
    throw KOLTStdException(kUnresponsiveCode, "the simulator did not deliver its events");
  }
  const auto deadline = Clock::now() + kSettleBound;
  // Only STOPPED ends the loop; a thread halted in a debug-notification stub reads DEBUG and keeps
  // it waiting.
  while (ReadStatus().runState != KOLT_RUNSTATE_STOPPED) {
    if (Clock::now() >= deadline) {
      throw KOLTStdException(kUnresponsiveCode, "the current thread never read halted");
    }
    std::this_thread::yield();
  }
  ReadStatus();
  // Must follow the last status read, which can fill the caches again.
  object->ClearCaches();
}

// The returned record is a shallow copy: its thread list is valid only until the next Status.
kolt_s_state ObjectTarget::ReadStatus() {
  kolt_s_state status = {};
  RequireOk(object->Status(&status), "Status");
  return status;
}

void RequireOk(kolt_e_ret result, const char* operation) {
  // Success is exactly KOLT_OK, not any nonzero value. KOLT_FAILED from Connect gives the text
  // "Connect answered 0".
  if (result != KOLT_OK) {
    throw KOLTStdException(1, std::string(operation) + " answered " + std::to_string(result));
  }
}

s_KOLTaddr PhysicalAddress(std::uint64_t offset) {
  s_KOLTaddr address = {};
  address.kind = KOLT_ADDR_PHYSICAL;
  address.offset = offset;
  return address;
}

}  // namespace exdivesk::bench
