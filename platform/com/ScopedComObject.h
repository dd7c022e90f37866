// A COM object that its owner's scope holds: it serves one interface, counts its references
// (starting with the owner's own) and is never deleted through them. For the objects a client
// hands to a server, such as a debugger's callbacks; the count shows what the server still holds.
#pragma once

#include <unknwn.h>

#include <atomic>

namespace exdivesk::com {

template <class Interface>
class ScopedComObject : public Interface {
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

  // The owner's own reference is the first.
  std::atomic<ULONG> references{1};
};

}  // namespace exdivesk::com
