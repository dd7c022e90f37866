#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_Memory kMemoryTable = {
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, ReadMemory, 0),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, WriteMemory, 1),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, ReadIO, 2),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, WriteIO, 3),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, reserved4, 4),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, reserved5, 5),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, reserved6, 6),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, reserved7, 7),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, ConvertAddress, 8),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, reserved9, 9),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, reserved10, 10),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, reserved11, 11),
    VESKSIM_STUB(VESK_SERVICE_MEMORY, Service_Memory, ReadMemoryWithAccessWidth, 12),
};

}  // namespace vesksim
