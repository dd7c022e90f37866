/*
 * Fills the service table with four stubs, one for each reserved slot 0 to 3, so no call of this
 * service has a body here.
 */
#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_InterfacePort kInterfacePortTable = {
    VESKSIM_STUB(VESK_SERVICE_INTERFACEPORT, Service_InterfacePort, reserved0, 0),
    VESKSIM_STUB(VESK_SERVICE_INTERFACEPORT, Service_InterfacePort, reserved1, 1),
    VESKSIM_STUB(VESK_SERVICE_INTERFACEPORT, Service_InterfacePort, reserved2, 2),
    VESKSIM_STUB(VESK_SERVICE_INTERFACEPORT, Service_InterfacePort, reserved3, 3),
};

}  // namespace vesksim
