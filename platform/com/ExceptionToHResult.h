#pragma once

#include <windows.h>

#include <new>

namespace exdivesk::com {

// The HRESULT for the exception being handled; call only inside a catch block. Nothing may leave a
// COM-callable method as an exception.
inline HRESULT HResultFromCaughtException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace exdivesk::com
