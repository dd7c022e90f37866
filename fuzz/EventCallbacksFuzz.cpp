// The five event callbacks fed arbitrary records (texts, types, ids, device lists) while the
// device topology's real state trackers run on the simulated target. A callback must return
// whatever it is given (null texts and device lists included) and let no exception out; the
// trackers must survive every event they are handed, and reconfigurations that rebuild them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/EnumNameTables.h"
#include "fuzz/FuzzInput.h"
#include "sim/VeskSimControl.h"
#include "state/EventService.h"
#include "state/StateManagerCreator.h"
#include "state/StateManagerList.h"
#include "vesk/DeviceService.h"
#include "vesk/VESKApiAccessImpl.h"

// The tracker creator registers itself while the module loads; naming it here links that
// registration into this program (a static library gives only what is referenced).
decltype(&KOLTVESK::CreateStateManager) volatile linkedTrackerCreator =
    &KOLTVESK::CreateStateManager;

namespace {

using KOLTVESK::EventService;

// The connected default target with its trackers, built once for the whole run.
struct TrackedTarget {
  TrackedTarget() {
    VeskSim_Reset();
    VeskSim_SetCallLogEnabled(0);
    api = std::make_shared<KOLTVESK::VESKApiAccessImpl>();
    api->ConnectSingleton("event fuzzing");
    api->FinishInitialization();
    trackers = std::make_shared<KOLTVESK::StateManagerList>();
    devices = std::make_shared<KOLTVESK::DeviceService>(api, nullptr, trackers, COREGROUP_GPC);
    devices->Reload();
    events = std::make_shared<EventService>(devices, api);
  }

  std::shared_ptr<IVESKApi> api;
  std::shared_ptr<KOLTVESK::StateManagerList> trackers;
  std::shared_ptr<KOLTVESK::DeviceService> devices;
  std::shared_ptr<EventService> events;
};

// A text the record points at: absent (null), or the input's bytes up to their first zero.
class RecordText {
 public:
  explicit RecordText(FuzzInput& input) : present_((input.Take<uint8_t>() & 7) != 0) {
    if (present_) text_ = input.TakeText(300);
  }
  const char* Pointer() const { return present_ ? text_.c_str() : nullptr; }

 private:
  bool present_;
  std::string text_;
};

// Ids that name the target's threads, its core group, or nothing at all.
uint32_t PickId(FuzzInput& input) {
  const uint32_t raw = input.Take<uint32_t>();
  switch (raw & 3) {
    case 0:
      return 1 + ((raw >> 2) % 4);
    case 1:
      return VESKSIM_DEFAULT_CORE_GROUP;
    default:
      return raw;
  }
}

// Record types: mostly those the library sends, sometimes any value.
uint32_t PickType(FuzzInput& input, std::initializer_list<uint32_t> known) {
  const uint32_t raw = input.Take<uint32_t>();
  if ((raw & 3) == 3) return raw >> 2;
  return *(known.begin() + (raw >> 2) % known.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TrackedTarget target;
  static uint64_t inputs = 0;
  FuzzInput input(data, size);
  const uint8_t choice = input.Take<uint8_t>();
  // A callback with no object behind its user value must be refused, not followed.
  const VESK_UINT64 user =
      (choice & 0x80) ? 0
                      : static_cast<VESK_UINT64>(reinterpret_cast<uintptr_t>(target.events.get()));

  switch (choice % 5) {
    case 0: {
      VESK_TargetEvent event{};
      event.type = PickType(input, {0, 1, 2, 3});
      RecordText state(input);
      event.currentState = state.Pointer();
      event.debugportId = input.Take<uint32_t>();
      std::vector<uint32_t> dids(input.Take<uint8_t>() % 9);
      for (uint32_t& did : dids) did = PickId(input);
      const bool nullList = (input.Take<uint8_t>() & 7) == 0;
      event.dids = nullList ? nullptr : dids.data();
      event.numDids = nullList ? input.Take<uint8_t>() % 4 : static_cast<uint32_t>(dids.size());
      EventService::target_event((choice & 0x40) ? nullptr : &event, user);
      break;
    }
    case 1: {
      VESK_MessageEvent event{};
      RecordText text(input);
      event.text = text.Pointer();
      EventService::message_event((choice & 0x40) ? nullptr : &event, user);
      break;
    }
    case 2: {
      VESK_RunControlEvent event{};
      event.did = PickId(input);
      event.type =
          PickType(input, {VESK_RunControlEvent_Type_Break, VESK_RunControlEvent_Type_BreakpointHit,
                           VESK_RunControlEvent_Type_Halt, VESK_RunControlEvent_Type_Go});
      event.breakpointId = input.Take<uint32_t>();
      RecordText name(input);
      RecordText type(input);
      RecordText subtype(input);
      RecordText details(input);
      event.breakName = name.Pointer();
      event.breakType = type.Pointer();
      event.breakSubtype = subtype.Pointer();
      event.details = details.Pointer();
      EventService::runcontrol_event((choice & 0x40) ? nullptr : &event, user);
      break;
    }
    case 3: {
      VESK_BreakStateChangeEvent event{};
      event.type = PickType(
          input, {VESK_BreakStateChangeEvent_Type_Enabled, VESK_BreakStateChangeEvent_Type_Disabled,
                  VESK_BreakStateChangeEvent_Type_Established});
      RecordText name(input);
      RecordText state(input);
      event.breakName = name.Pointer();
      event.currentBreakState = state.Pointer();
      EventService::breakstatechange_event((choice & 0x40) ? nullptr : &event, user);
      break;
    }
    case 4: {
      VESK_ReconfigurationEvent event{};
      event.type = PickType(input, {VESK_ReconfigurationEvent_Type_Started,
                                    VESK_ReconfigurationEvent_Type_Completed});
      event.devicesHaveChanged = input.Take<uint8_t>() & 1;
      EventService::reconfiguration_event((choice & 0x40) ? nullptr : &event, user);
      break;
    }
  }
  // Now and then a status collection, which waits for the trackers to drain their queues, so
  // that events never pile up faster than the trackers take them.
  if (++inputs % 64 == 0) {
    KOLTVESK::StateManagerList::ThreadStates states;
    target.trackers->GetThreadStates(true, states);
  }
  return 0;
}
