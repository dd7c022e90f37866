/*
 * Passes creation and removal of breakpoints to the library, each time after the halted test for
 * the thread concerned.
 */
#include "vesk/BreakpointService.h"

#include "state/RequireHalted.h"

namespace KOLTVESK {

BreakpointService::BreakpointService(std::shared_ptr<IVESKApi> veskApiAccess,
                                     std::shared_ptr<StateManagerList> stateManagers)
    : VESKServiceWrapper(VESK_SERVICE_BREAKPOINT, std::move(veskApiAccess)),
      _stateManagers(std::move(stateManagers)) {}

BreakpointService::~BreakpointService() = default;

// The halted test reads the device id from the record, so the caller must fill that field before
// the call; the id field is only meaningful after it returns.
void BreakpointService::CreateBreakpoint(VESK_Breakpoint* bp) const {
  RequireHalted(_stateManagers, bp->deviceId);
  CheckCall(InnerPtr()->CreateBreakpoint(bp), "KOLTVESK::BreakpointService::CreateBreakpoint",
            "InnerPtr()->CreateBreakpoint(bp)");
}

void BreakpointService::RemoveBreakpointById(std::uint32_t did, std::uint32_t threadbpid) const {
  RequireHalted(_stateManagers, did);
  CheckCall(InnerPtr()->RemoveBreakpointById(threadbpid),
            "KOLTVESK::BreakpointService::RemoveBreakpointById",
            "InnerPtr()->RemoveBreakpointById(threadbpid)");
}

}  // namespace KOLTVESK
