#include "core/EnumNameTables.h"

#include "core/KOLTLogger.h"

std::vector<std::pair<std::string, CoreGroup>> EnumNames<CoreGroup>::Entries() {
  return {
      {"GPC", COREGROUP_GPC},   {"COREGROUP", COREGROUP_GPC}, {"TALV", COREGROUP_TALV},
      {"ORN", COREGROUP_ORN},   {"MEMSS", COREGROUP_MEMSS},   {"MIRK", COREGROUP_MIRK},
      {"HARL", COREGROUP_MIRK},
  };
}

// Values with two names answer with a fixed one, not with whichever sorts first.
std::vector<std::pair<CoreGroup, std::string>> EnumNames<CoreGroup>::CanonicalNames() {
  return {
      {COREGROUP_GPC, "COREGROUP"}, {COREGROUP_TALV, "TALV"},   {COREGROUP_ORN, "ORN"},
      {COREGROUP_MIRK, "MIRK"},     {COREGROUP_MEMSS, "MEMSS"},
  };
}

std::vector<std::pair<std::string, DbssState>> EnumNames<DbssState>::Entries() {
  return {{"OFF", DBSS_OFF}, {"ON", DBSS_ON}, {"UNDEFINED", DBSS_UNDEFINED}};
}

CoreGroup getCoreGroup(std::string name) {
  try {
    return EnumStringConversion<CoreGroup>::Instance().FromString(name);
  } catch (const EnumStringConversion<CoreGroup>::EnumHelpError&) {
    KOLT_LOG_LINE("getCoreGroup", "Coregroup not found for: " << name);
    return COREGROUP_UNKNOWN;
  }
}

namespace {

// Both tables are built, and checked not to be empty, while the module loads: CoreGroup first,
// then DbssState. A failure here ends the process while it loads.
[[maybe_unused]] const bool tablesBuiltAtLoad = [] {
  EnumStringConversion<CoreGroup>::Instance();
  EnumStringConversion<DbssState>::Instance();
  return true;
}();

}  // namespace
