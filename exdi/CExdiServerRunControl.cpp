#include "exdi/CExdiServer.h"

// Placeholder bodies until this file's methods are built.
STDMETHODIMP CExdiServer::GetTargetInfo(PGLOBAL_TARGET_INFO_STRUCT) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::GetRunStatus(PRUN_STATUS_TYPE, PHALT_REASON_TYPE, PADDRESS_TYPE, DWORD*,
                                       DWORD*) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::Run() noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::Halt() noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::DoSingleStep(DWORD) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::Reboot() noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::StartNotifyingRunChg(IeXdiClientNotifyRunChg3*, DWORD*) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::StopNotifyingRunChg(DWORD) noexcept {
  return E_NOTIMPL;
}
