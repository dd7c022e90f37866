/*
 * Fills the three slots of the breakpoint information service's table with stubs, each tied to the
 * service number, its member of the table type and its index.
 */
#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_BreakpointInformation kBreakpointInformationTable = {
    VESKSIM_STUB(VESK_SERVICE_BREAKPOINT_INFORMATION, Service_BreakpointInformation, reserved0, 0),
    VESKSIM_STUB(VESK_SERVICE_BREAKPOINT_INFORMATION, Service_BreakpointInformation, reserved1, 1),
    VESKSIM_STUB(VESK_SERVICE_BREAKPOINT_INFORMATION, Service_BreakpointInformation,
                 GetBreakpointInformation, 2),
};

}  // namespace vesksim
