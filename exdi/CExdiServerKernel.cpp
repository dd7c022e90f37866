#include "exdi/CExdiServer.h"

// Placeholder bodies until this file's methods are built.
STDMETHODIMP CExdiServer::Ioctl(SAFEARRAY*, DWORD, SAFEARRAY**) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::GetNumberOfProcessors(DWORD*) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::GetLastHitBreakpoint(PDBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::GetKPCRForProcessor(DWORD, ULONGLONG*) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::ReadKdVersionBlock(DWORD, SAFEARRAY**) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::ReadMSR(DWORD, DWORD, ULONGLONG*) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::WriteMSR(DWORD, DWORD, ULONGLONG) noexcept {
  return E_NOTIMPL;
}
