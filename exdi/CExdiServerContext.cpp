#include "exdi/CExdiServer.h"

// Placeholder bodies until this file's methods are built.
STDMETHODIMP CExdiServer::GetContext(DWORD, PCONTEXT_X86_64) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::SetContext(DWORD, CONTEXT_X86_64) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::GetContext(DWORD, PCONTEXT_X86_EX) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::SetContext(DWORD, CONTEXT_X86_EX) noexcept {
  return E_NOTIMPL;
}
