#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_RunControl kRunControlTable = {
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, Halt, 0),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, Go, 1),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, reserved2, 2),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, reserved3, 3),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, GetRunStatus, 4),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, reserved5, 5),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, reserved6, 6),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, Step, 7),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, HaltAllInDomain, 8),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROL, Service_RunControl, GoAllInDomain, 9),
};

}  // namespace vesksim
