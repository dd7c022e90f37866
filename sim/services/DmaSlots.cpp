#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_Dma kDmaTable = {
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, GetDmaCapability, 0),
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, reserved1, 1),
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, GetDefaultConfigurationAccessMethod, 2),
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, reserved3, 3),
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, reserved4, 4),
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, ReadToSharedMemory, 5),
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, WriteFromSharedMemory, 6),
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, reserved7, 7),
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, reserved8, 8),
    VESKSIM_STUB(VESK_SERVICE_DMA, Service_Dma, EndTransfer, 9),
};

}  // namespace vesksim
