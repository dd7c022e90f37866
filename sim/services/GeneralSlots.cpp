#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_General kGeneralTable = {
    VESKSIM_STUB(VESK_SERVICE_GENERAL, Service_General, GetImplementationVersion, 0),
    VESKSIM_STUB(VESK_SERVICE_GENERAL, Service_General, GetImplementationIdentifier, 1),
    VESKSIM_STUB(VESK_SERVICE_GENERAL, Service_General, AllocateSharedMemory, 2),
    VESKSIM_STUB(VESK_SERVICE_GENERAL, Service_General, MapSharedMemory, 3),
    VESKSIM_STUB(VESK_SERVICE_GENERAL, Service_General, FreeSharedMemory, 4),
};

}  // namespace vesksim
