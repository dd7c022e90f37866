#include "tests/support/HeldLibraryCall.h"

namespace exdivesk::test {

VESK_UINT32 HoldNextCallOf(std::uint32_t did, std::uint32_t service) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, service, VESKSIM_ANY);
  rule.match = VESKSIM_MATCH_DEVICE;
  rule.deviceId = did;
  rule.action = VESKSIM_ACTION_GATE;
  rule.times = 1;
  return VeskSim_AddRule(&rule);
}

}  // namespace exdivesk::test
