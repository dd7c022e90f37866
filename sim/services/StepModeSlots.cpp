// RunControlConfiguration service (29): step mode per core group.
#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_RUNCONTROLCONFIGURATION;

// Reads the mode under the same mutex that SetStepMode and Step take. The output is written only
// on success; after an error the caller's variable is unchanged.
VESK_ERROR GetStepMode(VESK_UINT32 coreGroupId, VESK_UINT32* stepMode) {
  CallFrame call(kService, 0);
  call.Device(coreGroupId).Pointer(stepMode);
  if (call.Begin()) return call.Result();
  if (stepMode == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null step mode");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const SimCoreGroup* group = sim.state.target.FindCoreGroup(coreGroupId);
  if (group == nullptr) return call.Finish(VESK_E_INVALID_DEVICE, "Unknown core group");
  *stepMode = group->stepMode;
  return call.Finish(0);
}

// Changes how later Step calls on threads of this group behave; no event is posted and no thread
// state changes.
VESK_ERROR SetStepMode(VESK_UINT32 coreGroupId, VESK_UINT32 stepMode) {
  CallFrame call(kService, 1);
  call.Device(coreGroupId).Args({stepMode});
  if (call.Begin()) return call.Result();
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimCoreGroup* group = sim.state.target.FindCoreGroup(coreGroupId);
  if (group == nullptr) return call.Finish(VESK_E_INVALID_DEVICE, "Unknown core group");
  // The value is stored as given. Step compares it with 1: on a match the other threads of the
  // group get run and halt events too, otherwise only the stepped thread does.
  group->stepMode = stepMode;
  return call.Finish(0);
}

}  // namespace

// The order gives the slot numbers: 0 reads and 1 writes, matching the numbers passed to the call
// frames.
const Service_RunControlConfiguration kRunControlConfigurationTable = {VESKSIM_SLOT(GetStepMode),
                                                                       VESKSIM_SLOT(SetStepMode)};

}  // namespace vesksim
