/*
 * Builds events for the simulator's queue and carries out platform resets and power cycles. Each
 * Start function changes the state, posts its first event if that kind is enabled, and then calls
 * its End function unless the configuration holds the action. While it is held, the threads stay
 * unresponsive or the power stays off until something calls the End function. The Post functions
 * only fill in and queue an event; the Start and End functions also change the target.
 */
#include "sim/services/PlatformActions.h"

namespace vesksim {

void PostRunControl(Simulator& sim, uint32_t type, uint32_t did, uint32_t breakpointId,
                    std::optional<std::string> breakName, std::optional<std::string> breakType) {
  OwnedEvent event;
  event.kind = EventKind::RunControl;
  event.type = type;
  event.deviceId = did;
  event.breakpointId = breakpointId;
  event.text1 = std::move(breakName);
  event.text2 = std::move(breakType);
  event.routeKey = did;
  sim.events.Post(std::move(event));
}

void PostTarget(Simulator& sim, uint32_t type, const std::string& state) {
  OwnedEvent event;
  event.kind = EventKind::Target;
  event.type = type;
  event.text1 = state;
  std::vector<uint32_t> dids;
  for (const auto& thread : sim.state.target.threads) dids.push_back(thread.id);
  // The count has to be taken before the vector is moved into the event.
  event.numDids = static_cast<uint32_t>(dids.size());
  event.dids = std::move(dids);
  sim.events.Post(std::move(event));
}

void PostBreakState(Simulator& sim, uint32_t type, const std::string& name,
                    const std::string& state) {
  OwnedEvent event;
  event.kind = EventKind::BreakStateChange;
  event.type = type;
  event.text1 = name;
  event.text2 = state;
  sim.events.Post(std::move(event));
}

void StartPlatformReset(Simulator& sim) {
  for (auto& thread : sim.state.target.threads) thread.notResponding = true;
  if (sim.state.events.autoEvents & VESKSIM_AUTO_RESET) {
    PostTarget(sim, VESK_TargetEvent_Type_Reset, "Started");
  }
  if (!sim.state.events.holdReset) EndPlatformReset(sim);
}

void EndPlatformReset(Simulator& sim) {
  for (auto& thread : sim.state.target.threads) {
    // Only threads still marked by the reset take the configured halted state; the others keep the
    // one they have.
    if (!thread.notResponding) continue;
    thread.notResponding = false;
    thread.halted = sim.state.events.resetEndsHalted;
  }
  if (sim.state.events.autoEvents & VESKSIM_AUTO_RESET) {
    PostTarget(sim, VESK_TargetEvent_Type_Reset, "Ended");
  }
}

void StartPowerCycle(Simulator& sim) {
  sim.state.target.poweredOff = true;
  if (sim.state.events.autoEvents & VESKSIM_AUTO_POWER) {
    PostTarget(sim, VESK_TargetEvent_Type_Power, "Off");
  }
  if (!sim.state.events.holdPowerOff) EndPowerCycle(sim);
}

void EndPowerCycle(Simulator& sim) {
  // Without this guard, a call while the power is on would overwrite every thread's halted state
  // and could post a stray "On".
  if (!sim.state.target.poweredOff) return;
  sim.state.target.poweredOff = false;
  for (auto& thread : sim.state.target.threads) thread.halted = sim.state.events.resetEndsHalted;
  if (sim.state.events.autoEvents & VESKSIM_AUTO_POWER) {
    PostTarget(sim, VESK_TargetEvent_Type_Power, "On");
  }
}

}  // namespace vesksim
