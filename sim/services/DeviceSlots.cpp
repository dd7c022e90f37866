#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_Device kDeviceTable = {
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetNumTargetDomainDeviceIds, 0),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetTargetDomainDeviceIds, 1),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetNumDeviceIdsOfTypes, 2),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetDeviceIdsOfTypes, 3),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved4, 4),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved5, 5),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved6, 6),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved7, 7),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetNumDescendantIdsForType, 8),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetDescendantIdsForType, 9),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved10, 10),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetNodeType, 11),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved12, 12),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved13, 13),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved14, 14),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved15, 15),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved16, 16),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetDeviceProperty, 17),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved18, 18),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved19, 19),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved20, 20),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved21, 21),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved22, 22),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, reserved23, 23),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetNumDeviceIdsInCoreGroup, 24),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetDeviceIdsInCoreGroup, 25),
    VESKSIM_STUB(VESK_SERVICE_DEVICE, Service_Device, GetCoreGroupIdForDevice, 26),
};

}  // namespace vesksim
