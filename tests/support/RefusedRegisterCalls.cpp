/*
 * Fills in one failure rule and hands it to the simulator; a null name leaves the match setting
 * from VeskSim_InitRule in place. Names and messages longer than their buffers are cut short but
 * stay terminated.
 */
#include "tests/support/RefusedRegisterCalls.h"

#include <cstdio>

namespace exdivesk::test {

VESK_UINT32 RefuseRegisterCalls(std::uint32_t slot, const char* name, const char* message) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_REGISTER, slot);
  if (name != nullptr) {
    rule.match = VESKSIM_MATCH_TEXT;
    std::snprintf(rule.text, sizeof(rule.text), "%s", name);
  }
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = VESK_E_REGISTER_NOT_SUPPORTED;
  std::snprintf(rule.message, sizeof(rule.message), "%s", message);
  return VeskSim_AddRule(&rule);
}

}  // namespace exdivesk::test
