#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_Breakpoint kBreakpointTable = {
    VESKSIM_STUB(VESK_SERVICE_BREAKPOINT, Service_Breakpoint, CreateBreakpoint, 0),
    VESKSIM_STUB(VESK_SERVICE_BREAKPOINT, Service_Breakpoint, reserved1, 1),
    VESKSIM_STUB(VESK_SERVICE_BREAKPOINT, Service_Breakpoint, reserved2, 2),
    VESKSIM_STUB(VESK_SERVICE_BREAKPOINT, Service_Breakpoint, RemoveBreakpointById, 3),
};

}  // namespace vesksim
