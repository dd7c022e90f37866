// Event service (6): subscribing and removing the five callbacks.
#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_EVENT;

// One body for all event kinds: Callback is the exact function type, Kind the list it joins and
// Slot its place in the table. The user value is passed on with the callback.
template <typename Callback, EventKind Kind, uint32_t Slot>
VESK_ERROR Subscribe(Callback callback, VESK_UINT64 user) {
  CallFrame call(kService, Slot);
  // The function pointer goes through void* to become an integer that the frame can record as an
  // argument.
  call.Args({reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(callback)), user});
  if (call.Begin()) return call.Result();
  if (callback == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null callback");
  // The cast drops the function's type, so it must be cast back to the type belonging to Kind
  // before it is called.
  Simulator::Get().events.Subscribe(Kind, reinterpret_cast<AnyCallback>(callback), user);
  return call.Finish(0);
}

// Identifies a subscription by kind and callback only; the user value given to Subscribe plays no
// part. Removing a callback that is not registered is an error, not a silent success.
template <typename Callback, EventKind Kind, uint32_t Slot>
VESK_ERROR Unsubscribe(Callback callback) {
  CallFrame call(kService, Slot);
  call.Args({reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(callback))});
  if (call.Begin()) return call.Result();
  if (!Simulator::Get().events.Unsubscribe(Kind, reinterpret_cast<AnyCallback>(callback))) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "The callback is not subscribed");
  }
  return call.Finish(0);
}

}  // namespace

// Subscribing sits at the even positions and removal at the odd one after it. The last template
// argument repeats the position, so both must change together.
const Service_Event kEventTable = {
    VESKSIM_SLOT(Subscribe<VESK_TargetEventCallback, EventKind::Target, 0>),
    VESKSIM_SLOT(Unsubscribe<VESK_TargetEventCallback, EventKind::Target, 1>),
    VESKSIM_SLOT(Subscribe<VESK_MessageEventCallback, EventKind::Message, 2>),
    VESKSIM_SLOT(Unsubscribe<VESK_MessageEventCallback, EventKind::Message, 3>),
    VESKSIM_SLOT(Subscribe<VESK_RunControlEventCallback, EventKind::RunControl, 4>),
    VESKSIM_SLOT(Unsubscribe<VESK_RunControlEventCallback, EventKind::RunControl, 5>),
    VESKSIM_SLOT(Subscribe<VESK_BreakStateChangeEventCallback, EventKind::BreakStateChange, 6>),
    VESKSIM_SLOT(Unsubscribe<VESK_BreakStateChangeEventCallback, EventKind::BreakStateChange, 7>),
    VESKSIM_SLOT(Subscribe<VESK_ReconfigurationEventCallback, EventKind::Reconfiguration, 8>),
    VESKSIM_SLOT(Unsubscribe<VESK_ReconfigurationEventCallback, EventKind::Reconfiguration, 9>),
};

}  // namespace vesksim
