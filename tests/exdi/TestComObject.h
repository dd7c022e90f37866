// A COM object of a test's own: it serves one interface, counts its references (starting with the
// test's own) and is never deleted through them; it lives in the test's scope.
#pragma once

#include <unknwn.h>

#include <atomic>

namespace exdi_test {

template <class Interface>
class TestComObject : public Interface {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** result) noexcept override {
    if (result == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface))) {
      *result = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return ++references; }
  STDMETHOD_(ULONG, Release)() noexcept override { return --references; }

  // The test's own reference is the first.
  std::atomic<ULONG> references{1};
};

}  // namespace exdi_test
