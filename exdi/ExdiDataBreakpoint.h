// The object the debugger receives for a data breakpoint.
#pragma once

#include <windows.h>

#include <memory>

#include "exdi/ExdiBreakpointBase.h"
#include "platform/exdi/ExdiVesk.h"

class ExdiBreakpointList;
class KoltHelper;

class ExdiDataBreakpoint : public ExdiBreakpointBase<IeXdiDataBreakpoint3, IeXdiDataBreakpoint> {
 public:
  // Describes a data breakpoint of accessWidth bits at the virtual address for the access kind
  // and sets it. E_INVALIDARG for any other memory type, E_FAIL for an unknown access kind or
  // when the target refused it; EXDI_E_BREAKPOINT_EXISTS when the list holds a data breakpoint
  // set at the address.
  HRESULT Init(std::shared_ptr<KoltHelper> gate, std::shared_ptr<ExdiBreakpointList> list,
               ADDRESS_TYPE address, BYTE accessWidth, MEM_TYPE memoryType, BYTE addressSpace,
               DATA_ACCESS_TYPE access, DWORD totalBypassCount);

  void* InterfaceFor(REFIID iid) noexcept;

  // The address space and the access width (in bits) are reported as they were given.
  STDMETHOD(GetAttributes)
  (PADDRESS_TYPE pAddress, PADDRESS_TYPE pAddressMask, DWORD* pdwData, DWORD* pdwDataMask,
   BYTE* pbAccessWidth, PMEM_TYPE pmt, BYTE* pbAddressSpace, PDATA_ACCESS_TYPE pda,
   DWORD* pdwTotalBypassCount, DWORD* pdwBypassedOccurences, BOOL* pfEnabled) noexcept override;

 private:
  // As the debugger gave them; the description keeps the width in bytes.
  BYTE accessWidth_ = 0;
  BYTE addressSpace_ = 0;
};
