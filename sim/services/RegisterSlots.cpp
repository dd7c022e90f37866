#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_Register kRegisterTable = {
    VESKSIM_STUB(VESK_SERVICE_REGISTER, Service_Register, ReadMsr, 0),
    VESKSIM_STUB(VESK_SERVICE_REGISTER, Service_Register, WriteMsr, 1),
    VESKSIM_STUB(VESK_SERVICE_REGISTER, Service_Register, ReadMsrs, 2),
    VESKSIM_STUB(VESK_SERVICE_REGISTER, Service_Register, WriteMsrs, 3),
    VESKSIM_STUB(VESK_SERVICE_REGISTER, Service_Register, ReadRegister, 4),
    VESKSIM_STUB(VESK_SERVICE_REGISTER, Service_Register, WriteRegister, 5),
    VESKSIM_STUB(VESK_SERVICE_REGISTER, Service_Register, ReadRegisters, 6),
    VESKSIM_STUB(VESK_SERVICE_REGISTER, Service_Register, reserved7, 7),
    VESKSIM_STUB(VESK_SERVICE_REGISTER, Service_Register, ReadCPUIDValue, 8),
};

}  // namespace vesksim
