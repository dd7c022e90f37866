#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

const Service_RunControlConfiguration kRunControlConfigurationTable = {
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROLCONFIGURATION, Service_RunControlConfiguration, GetStepMode,
                 0),
    VESKSIM_STUB(VESK_SERVICE_RUNCONTROLCONFIGURATION, Service_RunControlConfiguration, SetStepMode,
                 1),
};

}  // namespace vesksim
