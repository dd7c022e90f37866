// Control: event options, injection, target-driven events, reconfiguration, subscribers, DMA.
#include <optional>
#include <string>

#include "sim/VeskSimControl.h"
#include "sim/frame/Simulator.h"
#include "sim/model/AddressTranslation.h"
#include "sim/services/PlatformActions.h"

using vesksim::EventKind;
using vesksim::OwnedEvent;
using vesksim::Simulator;

namespace {

// Runs one change on the shared event options while stateMutex is held, so that code holding the
// same lock sees an option either before or after the change. The change is called before this
// returns, which is why a caller's lambda may capture by reference.
template <typename Change>
void Options(Change change) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  change(sim.state.events);
}

// Keeps a null pointer apart from an empty string: null becomes nullopt, while "" becomes an
// engaged, empty string. The text is copied, so the caller may free or reuse its buffer once the
// call returns.
std::optional<std::string> Copy(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// Common end of the VeskSim_Inject functions: applies the caller's options, then hands the event
// over to the queue. The event is taken by value and moved on, so nothing in it refers to the
// caller's record.
void Inject(OwnedEvent event, const VeskSim_InjectOptions* options) {
  if (options) {
    event.nullRecord = options->nullRecord != 0;
    // Without overrideUser the event keeps its default user value, so a user value set in the
    // options has no effect on its own.
    if (options->overrideUser) event.user = options->user;
  }
  Simulator& sim = Simulator::Get();
  if (options && options->wait) {
    sim.events.PostAndWait(std::move(event));
  } else {
    sim.events.Post(std::move(event));
  }
}

}  // namespace

extern "C" {

void VeskSim_SetAutoEvents(VESK_UINT32 mask) {
  Options([=](vesksim::EventOptions& o) { o.autoEvents = mask; });
}

// Passing null clears the stored type. VeskSim_HitBreakpoint passes this value along with the Halt
// events it posts for the other threads.
void VeskSim_SetHaltBreakType(const char* breakType) {
  Options([&](vesksim::EventOptions& o) { o.haltBreakType = Copy(breakType); });
}

void VeskSim_SetStepAdvance(VESK_UINT64 bytes) {
  Options([=](vesksim::EventOptions& o) { o.stepAdvance = bytes; });
}

void VeskSim_SetGoAllAsCoreGroup(VESK_UINT32 on) {
  Options([=](vesksim::EventOptions& o) { o.goAllAsCoreGroup = on != 0; });
}

void VeskSim_SetHitHaltsOthers(VESK_UINT32 on) {
  Options([=](vesksim::EventOptions& o) { o.hitHaltsOthers = on != 0; });
}

void VeskSim_SetHaltEventsOnlyForStoppedThreads(VESK_UINT32 on) {
  Options([=](vesksim::EventOptions& o) { o.haltEventsOnlyWhenStopped = on != 0; });
}

void VeskSim_SetResetEndsHalted(VESK_UINT32 halted) {
  Options([=](vesksim::EventOptions& o) { o.resetEndsHalted = halted != 0; });
}

void VeskSim_SetHoldReset(VESK_UINT32 on) {
  Options([=](vesksim::EventOptions& o) { o.holdReset = on != 0; });
}

// Ends the reset with stateMutex already held, as VeskSim_PowerOn does for the power cycle; the
// lock covers the whole transition.
void VeskSim_EndReset(void) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  vesksim::EndPlatformReset(sim);
}

void VeskSim_SetHoldPowerOff(VESK_UINT32 on) {
  Options([=](vesksim::EventOptions& o) { o.holdPowerOff = on != 0; });
}

void VeskSim_PowerOn(void) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  vesksim::EndPowerCycle(sim);
}

void VeskSim_SetRunStatusFailsWhileOff(VESK_UINT32 on) {
  Options([=](vesksim::EventOptions& o) { o.runStatusFailsWhileOff = on != 0; });
}

// Goes straight to the event queue without taking stateMutex, unlike the option setters above.
void VeskSim_SetEventThreads(VESK_UINT32 count, VESK_UINT32 routeByDevice) {
  Simulator::Get().events.SetThreads(count, routeByDevice != 0);
}

void VeskSim_InjectTargetEvent(const VESK_TargetEvent* event,
                               const VeskSim_InjectOptions* options) {
  OwnedEvent owned;
  owned.kind = EventKind::Target;
  if (event) {
    owned.type = event->type;
    owned.text1 = Copy(event->currentState);
    owned.deviceId = event->debugportId;
    owned.numDids = event->numDids;
    // Reads numDids elements from the caller's array, so the count must not exceed the array's
    // real length. The ids are copied because the event may be delivered after this call has
    // returned.
    if (event->dids) owned.dids = std::vector<uint32_t>(event->dids, event->dids + event->numDids);
  } else {
    owned.nullRecord = true;
  }
  Inject(std::move(owned), options);
}

void VeskSim_InjectMessageEvent(const VESK_MessageEvent* event,
                                const VeskSim_InjectOptions* options) {
  OwnedEvent owned;
  owned.kind = EventKind::Message;
  if (event) {
    owned.text1 = Copy(event->text);
  } else {
    owned.nullRecord = true;
  }
  Inject(std::move(owned), options);
}

void VeskSim_InjectRunControlEvent(const VESK_RunControlEvent* event,
                                   const VeskSim_InjectOptions* options) {
  OwnedEvent owned;
  owned.kind = EventKind::RunControl;
  if (event) {
    owned.type = event->type;
    owned.deviceId = event->did;
    // The device id also serves as the route key here; the other injectors leave the key at its
    // default.
    owned.routeKey = event->did;
    owned.breakpointId = event->breakpointId;
    owned.text1 = Copy(event->breakName);
    owned.text2 = Copy(event->breakType);
    owned.text3 = Copy(event->breakSubtype);
    owned.text4 = Copy(event->details);
  } else {
    owned.nullRecord = true;
  }
  Inject(std::move(owned), options);
}

void VeskSim_InjectBreakStateChangeEvent(const VESK_BreakStateChangeEvent* event,
                                         const VeskSim_InjectOptions* options) {
  OwnedEvent owned;
  owned.kind = EventKind::BreakStateChange;
  if (event) {
    owned.type = event->type;
    owned.text1 = Copy(event->breakName);
    owned.text2 = Copy(event->currentBreakState);
  } else {
    owned.nullRecord = true;
  }
  Inject(std::move(owned), options);
}

void VeskSim_InjectReconfigurationEvent(const VESK_ReconfigurationEvent* event,
                                        const VeskSim_InjectOptions* options) {
  OwnedEvent owned;
  owned.kind = EventKind::Reconfiguration;
  if (event) {
    owned.type = event->type;
    // The event has no field of its own for devicesHaveChanged, so deviceId carries it, as it does
    // in VeskSim_Reconfigure.
    owned.deviceId = event->devicesHaveChanged;
  } else {
    owned.nullRecord = true;
  }
  Inject(std::move(owned), options);
}

VESK_UINT32 VeskSim_WaitForEventQuiescence(VESK_UINT32 timeoutMs) {
  return Simulator::Get().events.WaitForQuiescence(timeoutMs) ? 1u : 0u;
}

VESK_UINT32 VeskSim_HitBreakpoint(VESK_UINT32 thread, VESK_UINT32 libraryId) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  auto& target = sim.state.target;
  vesksim::SimThread* hit = target.FindThread(thread);
  if (hit == nullptr) return 0;
  hit->halted = true;
  vesksim::PostRunControl(sim, VESK_RunControlEvent_Type_BreakpointHit, thread, libraryId);
  if (sim.state.events.hitHaltsOthers) {
    for (auto& other : target.threads) {
      if (other.id == thread || other.domain != hit->domain) continue;
      const bool wasHalted = other.halted;
      other.halted = true;
      if (wasHalted && sim.state.events.haltEventsOnlyWhenStopped) continue;
      vesksim::PostRunControl(sim, VESK_RunControlEvent_Type_Halt, other.id, 0, std::nullopt,
                              sim.state.events.haltBreakType);
    }
  }
  return 1;
}

// Finds the first breakpoint that matches the address for this thread and reports it as hit.
// Returns its id, or 0 when the thread is unknown or nothing matches, so 0 doubles as "not found"
// during the search.
VESK_UINT32 VeskSim_HitAddress(VESK_UINT32 thread, VESK_UINT64 address) {
  uint32_t found = 0;
  {
    Simulator& sim = Simulator::Get();
    std::lock_guard lock(sim.stateMutex);
    auto& target = sim.state.target;
    const vesksim::SimThread* t = target.FindThread(thread);
    if (t == nullptr) return 0;
    for (const auto& [id, breakpoint] : target.breakpoints) {
      const VESK_Breakpoint& record = breakpoint.record;
      // The hardware flag is masked off first, so that only the kind of access decides which
      // address field is compared.
      const bool data = (record.type & ~VESK_BP_HARDWARE) >= VESK_BP_DATA_READ;
      uint64_t at = data ? record.dataAddress : record.address.offset;
      if (!data && record.address.type == VESK_ADDRESS_PHYSICAL) {
        uint64_t physical = 0;
        // A physical breakpoint is compared with the translation made for this thread: if linear
        // 0x1000 maps to physical 0x5000, a breakpoint at 0x5000 matches address 0x1000. A failed
        // translation skips this breakpoint only, and the search goes on.
        if (vesksim::LinearToPhysical(*t, target.memory, address, &physical) != 0) continue;
        if (physical == at) found = id;
      } else if (at == address) {
        found = id;
      }
      // A hardware breakpoint belongs to its thread; a software one to the code (any thread).
      if (found != 0 && (record.type & VESK_BP_HARDWARE) && breakpoint.thread != thread) found = 0;
      // Tested after the ownership check, so another thread's hardware breakpoint at the same
      // address does not end the search.
      if (found != 0) break;
    }
  }
  // VeskSim_HitBreakpoint takes stateMutex itself, so this call stands outside the block that held
  // the lock for the search.
  if (found != 0) VeskSim_HitBreakpoint(thread, found);
  return found;
}

// For an unknown thread no halt flag is set, but the event is still posted with the given id. The
// breakpoint id is 0, since no breakpoint caused the stop.
void VeskSim_TriggerBreakCondition(VESK_UINT32 thread, const char* libraryName,
                                   const char* breakType) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  if (auto* t = sim.state.target.FindThread(thread)) t->halted = true;
  vesksim::PostRunControl(sim, VESK_RunControlEvent_Type_Break, thread, 0, Copy(libraryName),
                          Copy(breakType));
}

// Queues Started, the topology change and Completed, in that order. The change runs as a queued
// action and not in this call, so without wait the context must stay valid until the change has
// run.
void VeskSim_Reconfigure(VeskSim_TopologyChange change, void* context,
                         VESK_UINT32 devicesHaveChanged, VESK_UINT32 wait) {
  Simulator& sim = Simulator::Get();
  OwnedEvent started;
  started.kind = EventKind::Reconfiguration;
  started.type = VESK_ReconfigurationEvent_Type_Started;
  started.deviceId = devicesHaveChanged;
  OwnedEvent swap;
  swap.kind = EventKind::Action;
  swap.action = [change, context] {
    if (change) change(context);
  };
  // Copied before started is moved into the queue below; afterwards its contents could no longer
  // be relied on.
  OwnedEvent completed = started;
  completed.type = VESK_ReconfigurationEvent_Type_Completed;
  // The three go to one delivery thread so that they keep their order.
  sim.events.Post(std::move(started));
  sim.events.Post(std::move(swap));
  if (wait) {
    sim.events.PostAndWait(std::move(completed));
  } else {
    sim.events.Post(std::move(completed));
  }
}

VESK_UINT32 VeskSim_SubscriberCount(VESK_UINT32 kind) {
  if (kind >= vesksim::kEventKinds) return 0;
  return static_cast<VESK_UINT32>(
      Simulator::Get().events.Subscribers(static_cast<EventKind>(kind)).size());
}

// Reads from a list fetched anew on each call, so an index taken from an earlier count may be out
// of range by now. In that case it returns 0 and leaves both outputs untouched; either output
// pointer may be null.
VESK_UINT32 VeskSim_GetSubscriber(VESK_UINT32 kind, VESK_UINT32 index, void (**callback)(void),
                                  VESK_UINT64* user) {
  if (kind >= vesksim::kEventKinds) return 0;
  const auto list = Simulator::Get().events.Subscribers(static_cast<EventKind>(kind));
  if (index >= list.size()) return 0;
  if (callback) *callback = list[index].callback;
  if (user) *user = list[index].user;
  return 1;
}

void VeskSim_SetDmaStepLimit(VESK_UINT32 bytes) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  sim.state.dmaStepLimit = bytes;
}

}  // extern "C"
