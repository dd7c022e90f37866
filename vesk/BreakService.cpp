/*
 * Keeps one table of eight break conditions and uses it to translate between the library's names,
 * the display names, the condition ids and the reserved breakpoint ids. Listing a domain's
 * conditions fills a list for the caller and also records, per condition id, the spelling the
 * library used. Enabling or disabling reads that record, so a listing must have found the
 * condition before it can be switched. The three static translations need no listing, since they
 * read the table alone.
 */
#include "vesk/BreakService.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "core/KOLTStdException.h"

namespace KOLTVESK {

namespace {

struct BreakCondition {
  const char* libraryName;
  const char* displayName;
  std::uint32_t conditionId;
  std::uint32_t breakpointId;  // the reserved id under which the system knows it
};

// The array length is fixed at eight, so a new row needs the number raised with it; a length
// larger than the rows would leave entries with null names, which the maps below cannot take.
// Condition id 0 must stay unused, because the lookups return 0 for "not found". The ids of a row
// follow no common order: "init" is condition 1 but breakpoint 2003.
constexpr std::array<BreakCondition, 8> kBreakConditions = {{
    {"init", "Init Break", 1, 2003},
    {"RESET", "Reset Break", 2, 2002},
    {"smmentry", "SMM Entry Break", 3, 2000},
    {"smmexit", "SMM Exit Break", 4, 2001},
    {"VMLAUNCH", "VM Launch Break", 10, 2004},
    {"VMEXIT", "VM Exit Break", 11, 2005},
    {"machinecheck", "Machine Check Break", 12, 2006},
    {"shutdown", "Shutdown Break", 13, 2007},
}};

// Orders texts character by character after lowering each; a prefix orders first.
struct CaseInsensitiveLess {
  // Under this order two spellings that differ only in case are equivalent, so a map using it
  // finds "RESET" when asked for "reset".
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
  }
  // The inner cast matters where char is signed: std::tolower is undefined for negative values
  // other than EOF.
  static unsigned char Lower(char c) {
    return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
  }
};

// Returns a pointer into the constant table, valid for the whole run, or null for a name outside
// it. The map is built once, on the first call.
const BreakCondition* FindByLibraryName(const std::string& name) {
  static const std::map<std::string, const BreakCondition*, CaseInsensitiveLess> byLibraryName =
      [] {
        std::map<std::string, const BreakCondition*, CaseInsensitiveLess> map;
        for (const BreakCondition& condition : kBreakConditions) {
          map.emplace(condition.libraryName, &condition);
        }
        return map;
      }();
  const auto found = byLibraryName.find(name);
  return found == byLibraryName.end() ? nullptr : found->second;
}

}  // namespace

BreakService::BreakService(std::shared_ptr<IVESKApi> veskApiAccess)
    : VESKServiceWrapper(VESK_SERVICE_BREAK, std::move(veskApiAccess)) {}

BreakService::~BreakService() = default;

void BreakService::GetSupportedBreaks(std::list<kolt_s_bplist>& entries,
                                      std::uint32_t targetDomain) {
  static constexpr const char* kMethod = "KOLTVESK::BreakService::GetSupportedBreaks";
  // Zeroed, so that unused entries read as empty names.
  const auto breakName = std::make_unique<char[][kBreakNameLength]>(kBreakNameCount);
  const std::uint32_t numBreakNames = kBreakNameCount;
  CheckCall(InnerPtr()->GetBreakConditions(targetDomain, numBreakNames, breakName.get()), kMethod,
            "InnerPtr()->GetBreakConditions(targetDomain, numBreakNames, breakName)");

  for (std::uint32_t i = 0; i < kBreakNameCount; ++i) {
    // An entry that fills all its chars without a NUL ends at its own end, not in the next one.
    const char* entry = breakName[i];
    const std::string libraryName(entry, std::find(entry, entry + kBreakNameLength, '\0'));
    const BreakCondition* condition = FindByLibraryName(libraryName);
    // Names without a table row have no reserved breakpoint id, so they are left out of the
    // listing.
    if (condition == nullptr) continue;

    kolt_s_bplist listed{};
    listed.desc.BpKind = KOLT_BP_BREAK_CONDITION;
    listed.desc.breakName = condition->displayName;
    listed.next = nullptr;

    // Kept as the library wrote it, not as the table spells it, because SetHook hands this text
    // back to the library.
    _libraryNames[condition->conditionId] = libraryName;

    // Starts as neither Disabled (0) nor Enabled (1), so a state the library leaves unwritten is
    // listed as not enabled.
    std::uint32_t hookState = 0xFFFF;
    CheckCall(InnerPtr()->GetBreakCondition(targetDomain, libraryName.c_str(), &hookState), kMethod,
              "InnerPtr()->GetBreakCondition(targetDomain, breakName[i], &hookState)");
    listed.desc.enabled = ToKoltBool(hookState == static_cast<std::uint32_t>(HookState::Enabled));
    entries.push_back(listed);
  }
}

// Shared path of both requests; the caller passes its own method name and call text so that a
// failure is reported under the request that was made.
void BreakService::SetHook(std::uint32_t conditionId, std::uint32_t devId, HookState state,
                           const char* method, const char* callText) {
  const auto found = _libraryNames.find(conditionId);
  if (found == _libraryNames.end()) throw KOLTStdException(21);
  const std::string& hookname = found->second;
  CheckCall(
      InnerPtr()->SetBreakCondition(devId, hookname.c_str(), static_cast<std::uint32_t>(state)),
      method, callText);
}

void BreakService::RequestEnableHook(std::uint32_t conditionId, std::uint32_t devId) {
  SetHook(conditionId, devId, HookState::Enabled, "KOLTVESK::BreakService::RequestEnableHook",
          "InnerPtr()->SetBreakCondition( devId, hookname.c_str(), "
          "static_cast<VESK_UINT32>(HookState::Enabled))");
}

void BreakService::RequestDisableHook(std::uint32_t conditionId, std::uint32_t devId) {
  SetHook(conditionId, devId, HookState::Disabled, "KOLTVESK::BreakService::RequestDisableHook",
          "InnerPtr()->SetBreakCondition( devId, hookname.c_str(), "
          "static_cast<VESK_UINT32>(HookState::Disabled))");
}

std::uint32_t BreakService::GetConditionIdByDisplayName(const std::string& displayName) {
  static const std::map<std::string, std::uint32_t> byDisplayName = [] {
    std::map<std::string, std::uint32_t> map;
    for (const BreakCondition& condition : kBreakConditions) {
      map.emplace(condition.displayName, condition.conditionId);
    }
    return map;
  }();
  const auto found = byDisplayName.find(displayName);
  return found == byDisplayName.end() ? 0 : found->second;
}

// Searches the table by condition id: 1 gives 2003, 10 gives 2004, and 5 throws.
std::uint32_t BreakService::ToKoltBreakpointId(std::uint32_t conditionId) {
  for (const BreakCondition& condition : kBreakConditions) {
    if (condition.conditionId == conditionId) return condition.breakpointId;
  }
  throw KOLTStdException(21);
}

// Reverse of ToKoltBreakpointId, but an unknown id is an ordinary answer here: 2003 gives 1, 2008
// gives 0.
std::uint32_t BreakService::FromKoltBreakpointId(std::uint32_t breakpointId) {
  for (const BreakCondition& condition : kBreakConditions) {
    if (condition.breakpointId == breakpointId) return condition.conditionId;
  }
  return 0;
}

}  // namespace KOLTVESK
