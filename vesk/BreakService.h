#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/CKOLT.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

// State of a break condition as the library reports and takes it.
enum class HookState : std::uint32_t { Disabled = 0, Enabled = 1 };

// Library service 22: break conditions, events of the target (SMM entry, a machine check, ...)
// that halt it when enabled. Lists the conditions a target domain supports, gives each its
// reserved breakpoint id 2000 to 2007 and display name, and enables or disables a condition on
// a device. No thread state is tested.
class BreakService : public VESKServiceWrapper<Service_Break, BreakService> {
 public:
  // Entries of the library's list of condition names, and the length of each entry.
  static constexpr std::uint32_t kBreakNameCount = VESK_BREAK_CONDITION_MAX_NAMES;
  static constexpr std::uint32_t kBreakNameLength = VESK_BREAK_CONDITION_NAME_SIZE;

  explicit BreakService(std::shared_ptr<IVESKApi> veskApiAccess);
  ~BreakService() override;

  // Throws code 21 for a condition not found by GetSupportedBreaks yet.
  virtual void RequestEnableHook(std::uint32_t conditionId, std::uint32_t devId);
  virtual void RequestDisableHook(std::uint32_t conditionId, std::uint32_t devId);

  // Appends one break-condition entry per condition of the table that the domain supports, and
  // remembers the library's spelling of each name for enabling and disabling. Entries keep their
  // addresses, so the caller may chain them through next.
  void GetSupportedBreaks(std::list<kolt_s_bplist>& entries, std::uint32_t targetDomain);

  // The condition id of a display name (exact, case-sensitive), 0 for any other text.
  static std::uint32_t GetConditionIdByDisplayName(const std::string& displayName);
  // The reserved breakpoint id of a condition; throws code 21 outside the table.
  static std::uint32_t ToKoltBreakpointId(std::uint32_t conditionId);
  // The condition id of a reserved breakpoint id, 0 for any id outside 2000 to 2007.
  static std::uint32_t FromKoltBreakpointId(std::uint32_t breakpointId);

 private:
  void SetHook(std::uint32_t conditionId, std::uint32_t devId, HookState state, const char* method,
               const char* callText);

  // Condition id to the library's own spelling of its name, from the last listing.
  std::unordered_map<std::uint32_t, std::string> _libraryNames;
};

}  // namespace KOLTVESK
