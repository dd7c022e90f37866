#include "exdi/CExdiServer.h"

// Placeholder bodies until this file's methods are built.
STDMETHODIMP CExdiServer::GetNbCodeBpAvail(DWORD*, DWORD*) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::GetNbDataBpAvail(DWORD*) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::AddCodeBreakpoint(ADDRESS_TYPE, CBP_KIND, MEM_TYPE, DWORD, DWORD,
                                            IeXdiCodeBreakpoint3**) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::DelCodeBreakpoint(IeXdiCodeBreakpoint3*) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::AddDataBreakpoint(ADDRESS_TYPE, ADDRESS_TYPE, DWORD, DWORD, BYTE,
                                            MEM_TYPE, BYTE, DATA_ACCESS_TYPE, DWORD,
                                            IeXdiDataBreakpoint3**) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::DelDataBreakpoint(IeXdiDataBreakpoint3*) noexcept {
  return E_NOTIMPL;
}
