/*
 * Maps a service id to the address of that service's static function table. The tables have
 * unrelated struct types, so the result is an untyped pointer that the caller must cast to the
 * struct belonging to the same id.
 */
#include "sim/services/ServiceTables.h"

namespace vesksim {

const void* FindServiceTable(uint32_t serviceId) {
  switch (serviceId) {
    case VESK_SERVICE_BITDATA:
      return &kBitDataTable;
    case VESK_SERVICE_BREAKPOINT:
      return &kBreakpointTable;
    case VESK_SERVICE_DEVICE:
      return &kDeviceTable;
    case VESK_SERVICE_EVENT:
      return &kEventTable;
    case VESK_SERVICE_GENERAL:
      return &kGeneralTable;
    case VESK_SERVICE_MEMORY:
      return &kMemoryTable;
    case VESK_SERVICE_REGISTER:
      return &kRegisterTable;
    case VESK_SERVICE_RUNCONTROL:
      return &kRunControlTable;
    case VESK_SERVICE_BREAKPOINT_INFORMATION:
      return &kBreakpointInformationTable;
    case VESK_SERVICE_PLATFORMCONTROL:
      return &kPlatformControlTable;
    case VESK_SERVICE_OPERATIONRECEIPT:
      return &kOperationReceiptTable;
    case VESK_SERVICE_INTERFACEPORT:
      return &kInterfacePortTable;
    case VESK_SERVICE_BREAK:
      return &kBreakTable;
    case VESK_SERVICE_RUNCONTROLCONFIGURATION:
      return &kRunControlConfigurationTable;
    case VESK_SERVICE_DMA:
      return &kDmaTable;
    // An id without a case ends here, so a new service needs a case as well as its table.
    default:
      return nullptr;
  }
}

}  // namespace vesksim
