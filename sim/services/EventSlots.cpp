#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_Event kEventTable = {
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, SubscribeTargetEvents, 0),
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, UnsubscribeTargetEvents, 1),
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, SubscribeMessageEvents, 2),
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, UnsubscribeMessageEvents, 3),
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, SubscribeRunControlEvents, 4),
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, UnsubscribeRunControlEvents, 5),
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, SubscribeBreakStateChangeEvents, 6),
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, UnsubscribeBreakStateChangeEvents, 7),
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, SubscribeReconfigurationEvents, 8),
    VESKSIM_STUB(VESK_SERVICE_EVENT, Service_Event, UnsubscribeReconfigurationEvents, 9),
};

}  // namespace vesksim
