// Breakpoints: one object per breakpoint handed to the debugger, each setting and removing its
// breakpoint through its own share of the call gate.
#include <utility>

#include "exdi/CExdiServer.h"
#include "exdi/ExdiBreakpointList.h"
#include "exdi/ExdiCodeBreakpoint.h"
#include "exdi/ExdiDataBreakpoint.h"
#include "exdi/KoltHelper.h"
#include "platform/com/ExceptionToHResult.h"

namespace {

using exdivesk::com::ComObject;
using exdivesk::com::ComPtr;

// Makes a breakpoint object and initialises it; on success the caller receives it with one
// reference, otherwise the object is destroyed here and the initialisation's HRESULT returned.
template <class Breakpoint, class Published, class... InitArgs>
HRESULT CreateBreakpoint(Published** created, InitArgs&&... initArgs) {
  ComObject<Breakpoint>* made = nullptr;
  HRESULT result = ComObject<Breakpoint>::CreateInstance(&made);
  if (FAILED(result)) {
    return result;
  }
  ComPtr<ComObject<Breakpoint>> object(made);
  result = object->Init(std::forward<InitArgs>(initArgs)...);
  if (result == S_OK) {
    *created = object.Detach();
  }
  return result;
}

// Takes the breakpoint off the target through the object's removal interface, when it has one.
template <class Internal>
void RemoveThroughInternal(IUnknown* breakpoint, REFIID internalId) {
  if (breakpoint == nullptr) {
    return;
  }
  ComPtr<Internal> internal;
  if (SUCCEEDED(breakpoint->QueryInterface(internalId, internal.PutVoid())) && internal) {
    internal->RemoveFromTarget();
  }
}

}  // namespace

STDMETHODIMP CExdiServer::GetNbCodeBpAvail(DWORD* pdwNbHwCodeBpAvail,
                                           DWORD* pdwNbSwCodeBpAvail) noexcept {
  if (pdwNbHwCodeBpAvail == nullptr || pdwNbSwCodeBpAvail == nullptr) {
    EXDI_LOG_AT(5) << "E_POINTER";
    return E_POINTER;
  }
  *pdwNbHwCodeBpAvail = EXDI_HARDWARE_BREAKPOINTS;
  *pdwNbSwCodeBpAvail = EXDI_SOFTWARE_BREAKPOINTS;
  return S_OK;
}

STDMETHODIMP CExdiServer::GetNbDataBpAvail(DWORD* pdwNbDataBpAvail) noexcept {
  if (pdwNbDataBpAvail == nullptr) {
    EXDI_LOG_AT(5) << "E_POINTER";
    return E_POINTER;
  }
  *pdwNbDataBpAvail = EXDI_HARDWARE_BREAKPOINTS;
  return S_OK;
}

STDMETHODIMP CExdiServer::AddCodeBreakpoint(ADDRESS_TYPE Address, CBP_KIND cbpk, MEM_TYPE mt,
                                            DWORD /*dwExecMode*/, DWORD dwTotalBypassCount,
                                            IeXdiCodeBreakpoint3** ppieXdiCodeBreakpoint) noexcept {
  if (ppieXdiCodeBreakpoint == nullptr || mt != mtVirtual) {
    EXDI_LOG_AT(5) << "E_POINTER";
    return E_POINTER;
  }
  *ppieXdiCodeBreakpoint = nullptr;
  try {
    const HRESULT result = CreateBreakpoint<ExdiCodeBreakpoint>(
        ppieXdiCodeBreakpoint, gate_, breakpoints_, Address, cbpk, dwTotalBypassCount);
    if (result == EXDI_E_BREAKPOINT_EXISTS) {
      EXDI_LOG_AT(5) << "Breakpoint already exist";
      return S_OK;
    }
    return result;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::DelCodeBreakpoint(IeXdiCodeBreakpoint3* pieXdiCodeBreakpoint) noexcept {
  try {
    // Every Del is another chance for the clears the target refused before.
    breakpoints_->RetryRefusedClears();
    RemoveThroughInternal<IeXdiCodeBreakpoint>(pieXdiCodeBreakpoint, IID_IeXdiCodeBreakpoint);
  } catch (...) {
    // Deleting always succeeds for the debugger; a breakpoint the target keeps is cleared later.
  }
  return S_OK;
}

STDMETHODIMP CExdiServer::AddDataBreakpoint(ADDRESS_TYPE Address, ADDRESS_TYPE /*AddressMask*/,
                                            DWORD /*dwData*/, DWORD /*dwDataMask*/,
                                            BYTE bAccessWidth, MEM_TYPE mt, BYTE bAddressSpace,
                                            DATA_ACCESS_TYPE da, DWORD dwTotalBypassCount,
                                            IeXdiDataBreakpoint3** ppieXdiDataBreakpoint) noexcept {
  if (ppieXdiDataBreakpoint == nullptr) {
    EXDI_LOG_AT(5) << "E_POINTER";
    return E_POINTER;
  }
  *ppieXdiDataBreakpoint = nullptr;
  try {
    const HRESULT result = CreateBreakpoint<ExdiDataBreakpoint>(
        ppieXdiDataBreakpoint, gate_, breakpoints_, Address, bAccessWidth, mt, bAddressSpace, da,
        dwTotalBypassCount);
    if (result == EXDI_E_BREAKPOINT_EXISTS) {
      EXDI_LOG_AT(5) << "Breakpoint already exist";
      return S_OK;
    }
    return result;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::DelDataBreakpoint(IeXdiDataBreakpoint3* pieXdiDataBreakpoint) noexcept {
  try {
    // Every Del is another chance for the clears the target refused before.
    breakpoints_->RetryRefusedClears();
    RemoveThroughInternal<IeXdiDataBreakpoint>(pieXdiDataBreakpoint, IID_IeXdiDataBreakpoint);
  } catch (...) {
    // Deleting always succeeds for the debugger; a breakpoint the target keeps is cleared later.
  }
  return S_OK;
}
