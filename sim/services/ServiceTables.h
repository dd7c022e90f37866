#pragma once

#include <cstdint>

#include "platform/vesk/VeskApi.h"

namespace vesksim {

// The static table of each service; they live for the whole process. Each is defined in the
// file of its service.
extern const Service_BitData kBitDataTable;
extern const Service_Breakpoint kBreakpointTable;
extern const Service_Device kDeviceTable;
extern const Service_Event kEventTable;
extern const Service_General kGeneralTable;
extern const Service_Memory kMemoryTable;
extern const Service_Register kRegisterTable;
extern const Service_RunControl kRunControlTable;
extern const Service_BreakpointInformation kBreakpointInformationTable;
extern const Service_PlatformControl kPlatformControlTable;
extern const Service_OperationReceipt kOperationReceiptTable;
extern const Service_InterfacePort kInterfacePortTable;
extern const Service_Break kBreakTable;
extern const Service_RunControlConfiguration kRunControlConfigurationTable;
extern const Service_Dma kDmaTable;

// The table of a service id, or nullptr for an id the library does not offer.
const void* FindServiceTable(uint32_t serviceId);

}  // namespace vesksim
