// The object the debugger receives for a code breakpoint.
#pragma once

#include <windows.h>

#include <memory>

#include "exdi/ExdiBreakpointBase.h"
#include "platform/exdi/ExdiVesk.h"

class ExdiBreakpointList;
class KoltHelper;

class ExdiCodeBreakpoint : public ExdiBreakpointBase<IeXdiCodeBreakpoint3, IeXdiCodeBreakpoint> {
 public:
  // Describes a linear code breakpoint at the address and sets it, as hardware when the target
  // takes one and as software otherwise, whichever kind was asked for. E_FAIL for an unknown
  // kind or when neither could be set; EXDI_E_BREAKPOINT_EXISTS when the list holds a code
  // breakpoint set at the address.
  HRESULT Init(std::shared_ptr<KoltHelper> gate, std::shared_ptr<ExdiBreakpointList> list,
               ADDRESS_TYPE address, CBP_KIND kind, DWORD totalBypassCount);

  void* InterfaceFor(REFIID iid) noexcept;

  STDMETHOD(GetAttributes)
  (PADDRESS_TYPE pAddress, PCBP_KIND pcbpk, PMEM_TYPE pmt, DWORD* pdwExecMode,
   DWORD* pdwTotalBypassCount, DWORD* pdwBypassedOccurences, BOOL* pfEnabled) noexcept override;
};
