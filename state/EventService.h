#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "platform/vesk/VeskApi.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

class DeviceService;

// Library service 6: the five event callbacks through which the library reports, on threads of
// its own, what happens on the target. Target and run-control events become TargetEvents for
// the state trackers (reached only through the device service), a reconfiguration that changed
// the devices rebuilds the trackers, messages and breakpoint-state changes are only printed or
// logged. No exception leaves a callback or a (un)subscription.
//
// The library keeps this object's plain address as the callbacks' user value, so the object
// must outlive its subscription. It takes no lock; only the (un)subscriptions, which run on the
// connecting thread, change a field after construction, and no callback reads those fields.
class EventService : public VESKServiceWrapper<Service_Event, EventService> {
 public:
  EventService(std::shared_ptr<DeviceService> devices, std::shared_ptr<IVESKApi> veskApiAccess);
  ~EventService() override;

  // Subscribes the five callbacks in order; the first refusal ends the sequence (logged).
  virtual void SubscribeToNeededEvents();
  // Removes the callbacks the last subscription made, in order; every removal is attempted,
  // each refusal logged, so that no callback the library can still reach is left behind
  // silently.
  void UnsubscribeFromNeededEvents();
  // What ended the last SubscribeToNeededEvents early (the library's refusal as it was logged),
  // null when all five callbacks were subscribed.
  std::exception_ptr SubscriptionFailure() const;

  static void target_event(const VESK_TargetEvent* event, VESK_UINT64 user);
  static void message_event(const VESK_MessageEvent* event, VESK_UINT64 user);
  static void runcontrol_event(const VESK_RunControlEvent* event, VESK_UINT64 user);
  static void breakstatechange_event(const VESK_BreakStateChangeEvent* event, VESK_UINT64 user);
  static void reconfiguration_event(const VESK_ReconfigurationEvent* event, VESK_UINT64 user);

 private:
  // The device service behind a callback's user value; code 64 when there is none.
  static DeviceService& DeviceServiceOf(VESK_UINT64 user);

  std::shared_ptr<DeviceService> deviceService;
  // How many of the five callbacks, in subscription order, the library holds.
  std::uint32_t subscribedCallbacks = 0;
  std::exception_ptr subscriptionFailure;
};

}  // namespace KOLTVESK
