/*
 * Receives the library's event callbacks and turns target, run-control and reconfiguration notices
 * into TargetEvents for the DeviceService, while messages and breakpoint-state changes end as
 * output. The service's own address goes out as the user value at subscription and comes back with
 * a callback, where DeviceServiceOf turns it into the device service. The bodies run inside
 * RunGuarded, so a throw ends the handling of that one event with a log line. Subscribing counts
 * the callbacks the library accepted, and unsubscribing uses that count to undo just those, in the
 * same order.
 */
#include "state/EventService.h"

#include <string>
#include <vector>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/PrintToHost.h"
#include "core/ScopeTracer.h"
#include "state/TargetEvent.h"
#include "vesk/DeviceService.h"
#include "vesk/OutermostExceptionLog.h"

namespace KOLTVESK {

namespace {

// Shared by a missing device service and a null event, so only the exception's text tells the two
// apart.
constexpr KoltErrorCode kInvalidEventCode = 64;
constexpr const char* kUnexistingParameters = "Event called with unexisting parameters";

constexpr const char* kSubscribe = "KOLTVESK::EventService::SubscribeToNeededEvents";
constexpr const char* kUnsubscribe = "KOLTVESK::EventService::UnsubscribeFromNeededEvents";
constexpr const char* kTargetEvent = "KOLTVESK::EventService::target_event";
constexpr const char* kMessageEvent = "KOLTVESK::EventService::message_event";
constexpr const char* kRunControlEvent = "KOLTVESK::EventService::runcontrol_event";
constexpr const char* kBreakStateChangeEvent = "KOLTVESK::EventService::breakstatechange_event";
constexpr const char* kReconfigurationEvent = "KOLTVESK::EventService::reconfiguration_event";

// A library text that may be null, as text.
std::string TextOf(const char* text) {
  // Building a std::string from a null pointer is undefined, hence the test. Null and empty text
  // look the same to the caller afterwards.
  return text != nullptr ? std::string(text) : std::string();
}

// Runs one operation's body inside its scope trace and the outermost catch: whatever it throws
// is logged under the operation's name and goes no further.
template <typename Body>
void RunGuarded(const char* method, Body&& body) noexcept {
  // The inner catch logs while the trace is still open; the outer one also takes in a throw from
  // that logging. The function is noexcept, so anything that got past both would end the process
  // through std::terminate.
  try {
    ScopeTracer trace(&KOLTLogger::Instance(), KOLT_TRACE_ALL, method, method);
    try {
      body();
    } catch (...) {
      LogOutermostException(method);
    }
  } catch (...) {
    // The trace itself failed (out of memory); the library must still get its thread back.
  }
}

// The log lines every run-control event ends with, each only when the library gave its text.
void LogBreakDetails(const VESK_RunControlEvent& event) {
  // Streaming a null char pointer is undefined, so each text is tested before it reaches the log
  // line.
  if (event.breakType != nullptr) {
    KOLT_LOG_LINE(kRunControlEvent, "Event BreakType: " << event.breakType);
  }
  if (event.breakSubtype != nullptr) {
    KOLT_LOG_LINE(kRunControlEvent, "Event BreakSubtype: " << event.breakSubtype);
  }
  if (event.details != nullptr) {
    KOLT_LOG_LINE(kRunControlEvent, "Event details: " << event.details);
  }
}

}  // namespace

// Shared ownership keeps the device service alive as long as this object. A null one is accepted
// here and only reported when a callback asks for it.
EventService::EventService(std::shared_ptr<DeviceService> devices,
                           std::shared_ptr<IVESKApi> veskApiAccess)
    : VESKServiceWrapper(VESK_SERVICE_EVENT, std::move(veskApiAccess)),
      deviceService(std::move(devices)) {}

EventService::~EventService() = default;

void EventService::SubscribeToNeededEvents() {
  // Starts a fresh attempt without removing anything, so callbacks from an earlier call must be
  // unsubscribed first or their count is lost.
  subscribedCallbacks = 0;
  subscriptionFailure = nullptr;
  RunGuarded(kSubscribe, [this] {
    // The refusal is kept for the connection, which cannot work without every callback.
    try {
      // The callbacks are static, so this value is their only way back to the object. It must be
      // the address as an EventService, because DeviceServiceOf casts it back to exactly that
      // type.
      const VESK_UINT64 user = reinterpret_cast<VESK_UINT64>(this);
      CheckCall(InnerPtr()->SubscribeTargetEvents(&EventService::target_event, user), kSubscribe,
                "InnerPtr()->SubscribeTargetEvents(&EventService::target_event, "
                "reinterpret_cast<VESK_UINT64>(this))");
      // Raised only after the library has accepted the call. If the third subscription is refused,
      // the count stays at 2 and a later unsubscribe removes the target and message callbacks
      // only.
      subscribedCallbacks = 1;
      CheckCall(InnerPtr()->SubscribeMessageEvents(&EventService::message_event, user), kSubscribe,
                "InnerPtr()->SubscribeMessageEvents(&EventService::message_event, "
                "reinterpret_cast<VESK_UINT64>(this))");
      subscribedCallbacks = 2;
      CheckCall(InnerPtr()->SubscribeRunControlEvents(&EventService::runcontrol_event, user),
                kSubscribe,
                "InnerPtr()->SubscribeRunControlEvents(&EventService::runcontrol_event, "
                "reinterpret_cast<VESK_UINT64>(this))");
      subscribedCallbacks = 3;
      CheckCall(
          InnerPtr()->SubscribeBreakStateChangeEvents(&EventService::breakstatechange_event, user),
          kSubscribe,
          "InnerPtr()->SubscribeBreakStateChangeEvents(&EventService::breakstatechange_event, "
          "reinterpret_cast<VESK_UINT64>(this))");
      subscribedCallbacks = 4;
      CheckCall(
          InnerPtr()->SubscribeReconfigurationEvents(&EventService::reconfiguration_event, user),
          kSubscribe,
          "InnerPtr()->SubscribeReconfigurationEvents(&EventService::reconfiguration_event, "
          "reinterpret_cast<VESK_UINT64>(this))");
      subscribedCallbacks = 5;
    } catch (...) {
      // Stored before the rethrow because RunGuarded logs the exception and swallows it; the
      // caller learns of the refusal only through SubscriptionFailure.
      subscriptionFailure = std::current_exception();
      throw;
    }
  });
}

void EventService::UnsubscribeFromNeededEvents() {
  // The count is taken and cleared before any removal, so a second call without a new subscription
  // does nothing, and a refused removal is not tried again.
  const std::uint32_t subscribed = subscribedCallbacks;
  subscribedCallbacks = 0;
  RunGuarded(kUnsubscribe, [this, subscribed] {
    // Each removal on its own: a refused one must not leave the later callbacks registered
    // with the address of an object that may soon be gone. A callback never subscribed is not
    // removed.
    std::uint32_t row = 0;
    // Each call of remove uses up one row, skipped or not, so the calls below must stay in the
    // order of the subscriptions. With subscribed at 2, rows 0 and 1 are removed and rows 2 to 4
    // return at once.
    const auto remove = [&row, subscribed](auto&& call) {
      if (row++ >= subscribed) return;
      try {
        call();
      } catch (...) {
        LogOutermostException(kUnsubscribe);
      }
    };
    remove([this] {
      CheckCall(InnerPtr()->UnsubscribeTargetEvents(&EventService::target_event), kUnsubscribe,
                "InnerPtr()->UnsubscribeTargetEvents(&EventService::target_event)");
    });
    remove([this] {
      CheckCall(InnerPtr()->UnsubscribeMessageEvents(&EventService::message_event), kUnsubscribe,
                "InnerPtr()->UnsubscribeMessageEvents(&EventService::message_event)");
    });
    remove([this] {
      CheckCall(InnerPtr()->UnsubscribeRunControlEvents(&EventService::runcontrol_event),
                kUnsubscribe,
                "InnerPtr()->UnsubscribeRunControlEvents(&EventService::runcontrol_event)");
    });
    remove([this] {
      CheckCall(
          InnerPtr()->UnsubscribeBreakStateChangeEvents(&EventService::breakstatechange_event),
          kUnsubscribe,
          "InnerPtr()->UnsubscribeBreakStateChangeEvents(&EventService::breakstatechange_event)");
    });
    remove([this] {
      CheckCall(
          InnerPtr()->UnsubscribeReconfigurationEvents(&EventService::reconfiguration_event),
          kUnsubscribe,
          "InnerPtr()->UnsubscribeReconfigurationEvents(&EventService::reconfiguration_event)");
    });
  });
}

std::exception_ptr EventService::SubscriptionFailure() const {
  return subscriptionFailure;
}

// Recovers the service from the number passed at subscription. Only a zero value or an absent
// device service is recognised, so the address must still belong to a living object. The reference
// is borrowed from that object's shared pointer and must not outlive it.
DeviceService& EventService::DeviceServiceOf(VESK_UINT64 user) {
  const EventService* self = reinterpret_cast<const EventService*>(user);
  if (self == nullptr || self->deviceService == nullptr) {
    throw KOLTStdException(kInvalidEventCode, kUnexistingParameters);
  }
  return *self->deviceService;
}

// Translates the library's type and state text into an event kind, broadcasts it, and then logs
// the details. The user value is checked before the event, so a call with neither is reported as
// having unexisting parameters.
void EventService::target_event(const VESK_TargetEvent* event, VESK_UINT64 user) {
  RunGuarded(kTargetEvent, [event, user] {
    DeviceService& devices = DeviceServiceOf(user);
    if (event == nullptr) throw KOLTStdException(kInvalidEventCode, "Invalid target event");

    const std::string state = TextOf(event->currentState);
    TargetEvent target;
    std::string typeText;
    switch (event->type) {
      case VESK_TargetEvent_Type_Power:
        typeText = "POWER";
        PrintToHost("INFO: Target power is now: " + state);
        // Only the exact text "On" counts as power on. Any other text, including "on" or the empty
        // string made from a null, gives PowerOff.
        target.kind = state == "On" ? TargetEventKind::PowerOn : TargetEventKind::PowerOff;
        break;
      case VESK_TargetEvent_Type_Reset:
        typeText = "RESET";
        // The same exact comparison: "Started" begins a reset and every other text ends it.
        target.kind =
            state == "Started" ? TargetEventKind::ResetStarted : TargetEventKind::ResetEnded;
        break;
      // Sleep and clock changes set no kind of their own, so the event keeps the one a new
      // TargetEvent starts with; typeText only serves the log.
      case VESK_TargetEvent_Type_Sleep:
        typeText = "SLEEP";
        break;
      case VESK_TargetEvent_Type_Bclk:
        typeText = "BCLK";
        break;
      default:
        typeText = "INVALID EVENT";
        break;
    }

    // Sent before the log text is built, so a failure while formatting cannot hold the event back.
    // The device list below is only logged and does not narrow who receives the event.
    devices.BroadcastEvent(target);

    std::string dids;
    if (event->dids != nullptr) {
      // The separator goes before every entry but the first, so ids 1 and 2 give "1, 2" and a
      // count of zero gives an empty text.
      for (std::uint32_t i = 0; i < event->numDids; ++i) {
        if (i != 0) dids += ", ";
        dids += std::to_string(event->dids[i]);
      }
    }
    KOLT_LOG_LINE(kTargetEvent, "TARGET EVENT: " << typeText << ".  CurrentState: " << state
                                                 << ". debugportId: " << event->debugportId
                                                 << ". DIDs: " << dids);
  });
}

// Needs no device service, so the user value is ignored. A null event is logged as an error, but
// an event without text is dropped silently.
void EventService::message_event(const VESK_MessageEvent* event, VESK_UINT64 /*user*/) {
  RunGuarded(kMessageEvent, [event] {
    if (event == nullptr) throw KOLTStdException(kInvalidEventCode, "Invalid message event");
    if (event->text == nullptr) return;
    const std::string message = std::string("VESK: ") + event->text;
    PrintToHost(message);
    KOLT_LOG_LINE(kMessageEvent, message);
  });
}

// Logs a run-control event, copies its details into a TargetEvent, moves the current thread for
// some kinds of stop, and then signals one thread or all threads of a core group.
void EventService::runcontrol_event(const VESK_RunControlEvent* event, VESK_UINT64 user) {
  RunGuarded(kRunControlEvent, [event, user] {
    DeviceService& devices = DeviceServiceOf(user);
    if (event == nullptr) throw KOLTStdException(kInvalidEventCode, "Invalid run control event");

    TargetEvent target;
    // Assigning copies the text, so the event can be processed on a worker thread after this
    // callback has returned. A null text leaves its field as constructed.
    if (event->breakName != nullptr) target.breakName = event->breakName;
    if (event->breakType != nullptr) target.breakType = event->breakType;
    if (event->breakSubtype != nullptr) target.breakSubtype = event->breakSubtype;

    // The thread becomes current before the event is delivered, so that its processors
    // already see it as the current one.
    switch (event->type) {
      case VESK_RunControlEvent_Type_Go:
        KOLT_LOG_LINE(kRunControlEvent,
                      "ASYNC RUNCONTROL EVENT: GO on did 0x" << std::hex << event->did);
        LogBreakDetails(*event);
        target.kind = TargetEventKind::Go;
        break;
      case VESK_RunControlEvent_Type_Halt:
        KOLT_LOG_LINE(kRunControlEvent,
                      "ASYNC RUNCONTROL EVENT: HALT on did 0x" << std::hex << event->did);
        LogBreakDetails(*event);
        target.kind = TargetEventKind::Halt;
        break;
      case VESK_RunControlEvent_Type_BreakpointHit:
        // std::hex stays in force along the stream, so both numbers print in hexadecimal: a did of
        // 26 appears as 0x1a.
        KOLT_LOG_LINE(kRunControlEvent, "ASYNC RUNCONTROL EVENT: BREAKPOINT HIT on did 0x"
                                            << std::hex << event->did << ", breakpointId 0x"
                                            << event->breakpointId);
        LogBreakDetails(*event);
        target.kind = TargetEventKind::BreakpointHit;
        // HaltEventProcessor later passes this id to GetBreakpointInfo to find the breakpoint's
        // kind, and no other case here sets it.
        target.libraryBreakpointId = event->breakpointId;
        devices.SetCurrentThreadById(event->did);
        break;
      case VESK_RunControlEvent_Type_Break:
        KOLT_LOG_LINE(kRunControlEvent,
                      "ASYNC RUNCONTROL EVENT: BREAK on did 0x" << std::hex << event->did);
        if (event->breakName != nullptr) {
          KOLT_LOG_LINE(kRunControlEvent, "Event BreakName: " << event->breakName);
        }
        LogBreakDetails(*event);
        target.kind = TargetEventKind::Break;
        // A break makes its thread current only when it carries a name; a null or empty name
        // leaves the current thread alone, as Go and Halt do.
        if (!target.breakName.empty()) devices.SetCurrentThreadById(event->did);
        break;
      default:
        KOLT_LOG_LINE(kRunControlEvent,
                      "WARNING:  Unknown Run Control Event received: "
                      "VESK_RunControlEvent_Type_Stop");
        break;
    }

    // A core group's id stands for several threads, so the event is repeated for each of them. If
    // the threads cannot be listed, the event is logged as a warning and reaches none of them.
    if (devices.GetNodeType(event->did) == DeviceService::kCoreGroupNodeType) {
      std::vector<std::uint32_t> threads;
      if (!devices.GetCoreGroupThreads(event->did, threads)) {
        KOLT_LOG_LINE(kRunControlEvent, "WARNING: Failed to retrive CoreGroup devices for event.");
        return;
      }
      for (const std::uint32_t thread : threads) devices.SignalEvent(thread, target);
    } else {
      // An event for a device without a tracker is dropped.
      devices.SignalEvent(event->did, target);
    }
  });
}

// Only writes a log line; no tracker hears of these changes, so the user value is not needed.
void EventService::breakstatechange_event(const VESK_BreakStateChangeEvent* event,
                                          VESK_UINT64 /*user*/) {
  RunGuarded(kBreakStateChangeEvent, [event] {
    if (event == nullptr) {
      throw KOLTStdException(kInvalidEventCode, "Invalid break state change event");
    }
    // Stays in place for a type the switch does not know, so such an event is still logged.
    const char* typeText = "INVALID EVENT";
    switch (event->type) {
      case VESK_BreakStateChangeEvent_Type_Enabled:
        typeText = "BREAKPOINT ENABLED";
        break;
      case VESK_BreakStateChangeEvent_Type_Disabled:
        typeText = "BREAKPOINT DISABLED";
        break;
      case VESK_BreakStateChangeEvent_Type_Established:
        typeText = "BREAKPOINT ESTABLISHED";
        break;
      case VESK_BreakStateChangeEvent_Type_Removed:
        typeText = "BREAKPOINT REMOVED";
        break;
      default:
        break;
    }
    KOLT_LOG_LINE(
        kBreakStateChangeEvent,
        "BREAKSTATECHANGE EVENT: " << typeText << ".  BreakName: " << TextOf(event->breakName)
                                   << ".  CurrentBreakState: " << TextOf(event->currentBreakState));
  });
}

// Reports a reconfiguration in one of two ways: a rebuild when the set of devices changed, a
// broadcast when it did not.
void EventService::reconfiguration_event(const VESK_ReconfigurationEvent* event, VESK_UINT64 user) {
  RunGuarded(kReconfigurationEvent, [event, user] {
    DeviceService& devices = DeviceServiceOf(user);
    if (event == nullptr) {
      throw KOLTStdException(kInvalidEventCode, "Invalid reconfiguration event");
    }
    TargetEvent target;
    const char* typeText = "INVALID EVENT";
    if (event->type == VESK_ReconfigurationEvent_Type_Started) {
      typeText = "RECONFIG STARTED";
      target.kind = TargetEventKind::ReconfigStarted;
    } else if (event->type == VESK_ReconfigurationEvent_Type_Completed) {
      typeText = "RECONFIG COMPLETED";
      target.kind = TargetEventKind::ReconfigCompleted;
    }
    // Any nonzero flag counts as a change. A completed reconfiguration with flag 0 broadcasts
    // ReconfigCompleted, while the same event with flag 1 only causes the reload.
    const bool devicesHaveChanged = event->devicesHaveChanged != 0;
    KOLT_LOG_LINE(kReconfigurationEvent,
                  "RECONFIG EVENT: " << typeText << ".  devicesHaveChanged: "
                                     << (devicesHaveChanged ? "true" : "false"));
    if (devicesHaveChanged) {
      // Rebuilds the trackers on this library thread; the event itself goes with the old ones.
      devices.Reload();
    } else {
      devices.BroadcastEvent(target);
    }
  });
}

}  // namespace KOLTVESK
