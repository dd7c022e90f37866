#include "exdi/CExdiServer.h"

// Placeholder bodies until this file's methods are built.
STDMETHODIMP CExdiServer::ReadVirtualMemory(ADDRESS_TYPE, DWORD, SAFEARRAY**) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::WriteVirtualMemory(ADDRESS_TYPE, SAFEARRAY*, DWORD*) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::ReadPhysicalMemoryOrPeriphIO(ADDRESS_TYPE, ADDRESS_SPACE_TYPE, DWORD,
                                                       SAFEARRAY**) noexcept {
  return E_NOTIMPL;
}
STDMETHODIMP CExdiServer::WritePhysicalMemoryOrPeriphIO(ADDRESS_TYPE, ADDRESS_SPACE_TYPE,
                                                        SAFEARRAY*, DWORD*) noexcept {
  return E_NOTIMPL;
}
