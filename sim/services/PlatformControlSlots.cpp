// PlatformControl service (12): power cycle and reset of the whole platform.
#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/PlatformActions.h"
#include "sim/services/Receipting.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_PLATFORMCONTROL;

// One body serves both actions. Slot and Action are template arguments, so each instance is a
// function of its own that fits a table entry.
template <uint32_t Slot, void (*Action)(Simulator&)>
VESK_ERROR Platform(VESK_UINT32 did, VESK_RECEIPT* receipt) {
  CallFrame call(kService, Slot);
  call.Device(did).Pointer(receipt);
  if (call.Begin()) return call.Result();
  // The only device accepted is VESK_INVALID_DEVICE_ID, which stands for the whole platform here;
  // the id of a single thread is refused.
  if (did != VESK_INVALID_DEVICE_ID) {
    return call.Finish(VESK_E_INVALID_DEVICE, "Platform control takes the whole platform");
  }
  if (receipt == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null receipt");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  // The action runs before the receipt is issued, so an action that is not held has already ended
  // when the caller gets the handle.
  Action(sim);
  *receipt = IssueReceipt(sim, {});
  return call.Finish(0);
}

}  // namespace

const Service_PlatformControl kPlatformControlTable = {
    VESKSIM_SLOT(Platform<0, &StartPowerCycle>),
    VESKSIM_STUB(kService, Service_PlatformControl, reserved1, 1),
    VESKSIM_SLOT(Platform<2, &StartPlatformReset>),
};

}  // namespace vesksim
