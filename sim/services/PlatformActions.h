#pragma once

#include "sim/frame/Simulator.h"

namespace vesksim {

// Platform-wide actions shared by several slots (stateMutex held; events are posted in order).

// RESET "Started": the threads stop answering; unless the reset is held, "Ended" follows at once
// and the threads come back halted or running as configured.
void StartPlatformReset(Simulator& sim);
void EndPlatformReset(Simulator& sim);
// POWER "Off"; unless held, "On" follows at once.
void StartPowerCycle(Simulator& sim);
void EndPowerCycle(Simulator& sim);

void PostRunControl(Simulator& sim, uint32_t type, uint32_t did, uint32_t breakpointId = 0,
                    std::optional<std::string> breakName = std::nullopt,
                    std::optional<std::string> breakType = std::nullopt);
void PostTarget(Simulator& sim, uint32_t type, const std::string& state);
void PostBreakState(Simulator& sim, uint32_t type, const std::string& name,
                    const std::string& state);

}  // namespace vesksim
