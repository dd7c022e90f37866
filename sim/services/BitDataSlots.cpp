#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_BitData kBitDataTable = {
    VESKSIM_STUB(VESK_SERVICE_BITDATA, Service_BitData, reserved0, 0),
    VESKSIM_STUB(VESK_SERVICE_BITDATA, Service_BitData, InitBitDataArray, 1),
    VESKSIM_STUB(VESK_SERVICE_BITDATA, Service_BitData, Create, 2),
    VESKSIM_STUB(VESK_SERVICE_BITDATA, Service_BitData, CreateFromRawBits, 3),
    VESKSIM_STUB(VESK_SERVICE_BITDATA, Service_BitData, reserved4, 4),
    VESKSIM_STUB(VESK_SERVICE_BITDATA, Service_BitData, reserved5, 5),
    VESKSIM_STUB(VESK_SERVICE_BITDATA, Service_BitData, Destroy, 6),
    VESKSIM_STUB(VESK_SERVICE_BITDATA, Service_BitData, DestroyManyBitData, 7),
};

}  // namespace vesksim
