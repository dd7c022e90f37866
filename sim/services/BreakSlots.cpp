#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_Break kBreakTable = {
    VESKSIM_STUB(VESK_SERVICE_BREAK, Service_Break, reserved0, 0),
    VESKSIM_STUB(VESK_SERVICE_BREAK, Service_Break, GetBreakConditions, 1),
    VESKSIM_STUB(VESK_SERVICE_BREAK, Service_Break, GetBreakCondition, 2),
    VESKSIM_STUB(VESK_SERVICE_BREAK, Service_Break, SetBreakCondition, 3),
};

}  // namespace vesksim
