// The enums whose names the target-access library reports or the configuration uses, with
// their name tables.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/EnumStringConversion.h"

// Core group of a hardware thread, as the library names it. 0 is no table value: unknown.
enum CoreGroup : uint32_t {
  COREGROUP_UNKNOWN = 0,
  COREGROUP_GPC = 1,
  COREGROUP_TALV = 2,
  COREGROUP_ORN = 3,
  COREGROUP_MIRK = 4,
  COREGROUP_MEMSS = 5,
};

// A three-state switch.
enum DbssState : uint32_t {
  DBSS_OFF = 0,
  DBSS_ON = 1,
  DBSS_UNDEFINED = 2,
};

template <>
struct EnumNames<CoreGroup> {
  static const char* TypeName() { return "enum CoreGroup"; }
  static std::vector<std::pair<std::string, CoreGroup>> Entries();
  static std::vector<std::pair<CoreGroup, std::string>> CanonicalNames();
};

template <>
struct EnumNames<DbssState> {
  static const char* TypeName() { return "enum DbssState"; }
  static std::vector<std::pair<std::string, DbssState>> Entries();
  static std::vector<std::pair<DbssState, std::string>> CanonicalNames() { return {}; }
};

// The core group of a library name in any letter case; COREGROUP_UNKNOWN (and one log line) for
// a name that is not in the table. Never throws for an unknown name.
CoreGroup getCoreGroup(std::string name);
