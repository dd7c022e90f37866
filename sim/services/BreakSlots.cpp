// Break service (22): the break conditions of a domain and their state per thread.
#include <algorithm>
#include <cstring>

#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_BREAK;

// Compares exactly, case included: "reset" does not match a listed "RESET".
bool Listed(const SimDomain& domain, const std::string& name) {
  return std::find(domain.breakConditions.begin(), domain.breakConditions.end(), name) !=
         domain.breakConditions.end();
}

// Copies names in the domain's order and reports no count, so the caller has to tell filled
// entries from untouched ones itself.
VESK_ERROR GetBreakConditions(VESK_UINT32 targetDomain, VESK_UINT32 numBreakNames,
                              char (*breakNames)[VESK_BREAK_CONDITION_NAME_SIZE]) {
  CallFrame call(kService, 1);
  call.Device(targetDomain).Args({numBreakNames}).Pointer(breakNames);
  if (call.Begin()) return call.Result();
  if (breakNames == nullptr && numBreakNames != 0) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "null names buffer");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const SimDomain* domain = sim.state.target.FindDomain(targetDomain);
  if (domain == nullptr) return call.Finish(VESK_E_INVALID_DEVICE, "Unknown target domain");
  // With 8 conditions and room for 16, the first 8 entries are written and the rest keep their
  // contents; with room for 4, the last 4 names are dropped without an error.
  const size_t n = std::min<size_t>(domain->breakConditions.size(), numBreakNames);
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = domain->breakConditions[i];
    // A name too long for its entry fills all of it, without a NUL.
    const size_t length = std::min<size_t>(name.size(), VESK_BREAK_CONDITION_NAME_SIZE);
    std::memcpy(breakNames[i], name.data(), length);
    if (length < VESK_BREAK_CONDITION_NAME_SIZE) breakNames[i][length] = '\0';
  }
  return call.Finish(0);
}

// Folds the per-thread states into one answer for the domain: enabled if at least one of its
// threads has the condition enabled.
VESK_ERROR GetBreakCondition(VESK_UINT32 targetDomain, const char* breakName,
                             VESK_UINT32* hookState) {
  CallFrame call(kService, 2);
  call.Device(targetDomain).Text(breakName).Pointer(hookState);
  if (call.Begin()) return call.Result();
  if (breakName == nullptr || hookState == nullptr) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "null name or state");
  }
  // Succeeds without writing the state. This and the forced value below come before the domain
  // lookup, so they apply even to an unknown domain or condition.
  if (call.SkipOutput()) return call.Finish(0);
  if (auto forced = call.OutputOverride()) {
    *hookState = static_cast<VESK_UINT32>(*forced);
    return call.Finish(0);
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  TargetModel& target = sim.state.target;
  const SimDomain* domain = target.FindDomain(targetDomain);
  if (domain == nullptr) return call.Finish(VESK_E_INVALID_DEVICE, "Unknown target domain");
  if (!Listed(*domain, breakName)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "Unknown break condition");
  }
  // A thread with no stored entry counts as disabled, so a condition that was never set reads as
  // disabled.
  uint32_t state = VESK_HOOK_DISABLED;
  // Passing false includes threads that are not enabled, so a condition set on one of them still
  // counts.
  for (uint32_t id : target.ThreadsOfDomain(targetDomain, false)) {
    auto found = target.conditionStates.find({id, breakName});
    if (found != target.conditionStates.end() && found->second == VESK_HOOK_ENABLED) {
      state = VESK_HOOK_ENABLED;
    }
  }
  *hookState = state;
  return call.Finish(0);
}

// Takes a thread id, where the two getters take a domain id; the domain whose list is checked
// comes from the thread.
VESK_ERROR SetBreakCondition(VESK_UINT32 deviceId, const char* breakName, VESK_UINT32 hookState) {
  CallFrame call(kService, 3);
  call.Device(deviceId).Text(breakName).Args({hookState});
  if (call.Begin()) return call.Result();
  if (breakName == nullptr || hookState > VESK_HOOK_ENABLED) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "bad name or state");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  TargetModel& target = sim.state.target;
  const SimThread* thread = target.FindThread(deviceId);
  if (thread == nullptr) return call.Finish(VESK_E_INVALID_DEVICE, "Unknown hardware thread");
  const SimDomain* domain = target.FindDomain(thread->domain);
  // Only the library's exact spelling is accepted.
  if (domain == nullptr || !Listed(*domain, breakName)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "Unknown break condition");
  }
  // Replaces the state for this thread alone. If threads 1 and 2 both have a condition enabled,
  // disabling it on thread 1 still leaves the domain reading enabled until thread 2 is disabled
  // too.
  target.conditionStates[{deviceId, breakName}] = hookState;
  return call.Finish(0);
}

}  // namespace

// Positions must match the slot numbers 1 to 3 that the functions pass to CallFrame; slot 0 is a
// reserved stub.
const Service_Break kBreakTable = {
    VESKSIM_STUB(kService, Service_Break, reserved0, 0),
    VESKSIM_SLOT(GetBreakConditions),
    VESKSIM_SLOT(GetBreakCondition),
    VESKSIM_SLOT(SetBreakCondition),
};

}  // namespace vesksim
