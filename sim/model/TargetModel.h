#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vesk/VeskApi.h"
#include "sim/model/IoSpace.h"
#include "sim/model/PhysicalMemory.h"
#include "sim/model/RegisterFile.h"

namespace vesksim {

inline constexpr uint32_t kEferMsr = 0xC0000080u;

struct SimThread {
  uint32_t id = 0;
  uint32_t domain = 0;
  uint32_t coreGroup = 0;
  bool enabled = true;
  std::map<std::string, std::string> properties;  // "Name", "DeviceType", "CoreGroup", ...
  bool halted = true;
  bool notResponding = false;  // during a reset
  RegisterFile registers;
  std::map<uint32_t, uint64_t> msrs;
  std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>> cpuid;
  std::array<uint32_t, 4> debugSlots{};  // library breakpoint id per debug register, 0 free
  std::optional<int32_t> runStatusOverride;
};

struct SimCoreGroup {
  uint32_t id = 0;
  uint32_t domain = 0;
  uint32_t stepMode = 1;
  std::map<std::string, std::string> properties;
};

struct SimPort {
  uint32_t id = 0;
  uint32_t domain = 0;
  bool dmaCapable = false;
  std::map<std::string, std::string> properties;
};

struct SimDomain {
  uint32_t id = 0;
  std::vector<std::string> breakConditions;  // in the library's own spelling
  std::map<std::string, std::string> properties;
};

struct SimBreakpoint {
  VESK_Breakpoint record{};
  uint32_t thread = 0;
};

// The simulated platform behind the probe (guarded by Simulator::stateMutex).
struct TargetModel {
  std::vector<SimDomain> domains;
  std::vector<SimThread> threads;  // in the order the library lists them
  std::vector<SimCoreGroup> coreGroups;
  std::vector<SimPort> ports;
  PhysicalMemory memory;
  IoSpace io;
  std::map<uint32_t, SimBreakpoint> breakpoints;                         // by library id
  std::map<std::pair<uint32_t, std::string>, uint32_t> conditionStates;  // (thread, name)
  bool refuseSoftwareBreakpoints = false;
  bool poweredOff = false;

  SimThread* FindThread(uint32_t id);
  SimCoreGroup* FindCoreGroup(uint32_t id);
  SimPort* FindPort(uint32_t id);
  SimDomain* FindDomain(uint32_t id);
  // The property map of any device, or nullptr.
  std::map<std::string, std::string>* Properties(uint32_t id);
  // Threads of a domain or core group in list order (enabledOnly: only enabled ones).
  std::vector<uint32_t> ThreadsOfDomain(uint32_t domain, bool enabledOnly) const;
  std::vector<uint32_t> ThreadsOfCoreGroup(uint32_t coreGroup, bool enabledOnly) const;
};

// A device fit for a memory, register or breakpoint access: a known thread that is halted and
// answering. 0, VESK_E_INVALID_DEVICE, VESK_E_DEVICE_RUNNING or VESK_E_INVALID_STATE.
VESK_ERROR CheckHaltedThread(TargetModel& target, uint32_t did, SimThread** thread);

}  // namespace vesksim
