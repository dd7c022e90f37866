#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_PlatformControl kPlatformControlTable = {
    VESKSIM_STUB(VESK_SERVICE_PLATFORMCONTROL, Service_PlatformControl, PowerCycleTarget, 0),
    VESKSIM_STUB(VESK_SERVICE_PLATFORMCONTROL, Service_PlatformControl, reserved1, 1),
    VESKSIM_STUB(VESK_SERVICE_PLATFORMCONTROL, Service_PlatformControl, ResetTarget, 2),
};

}  // namespace vesksim
