/*
 * Links a module's object map to the classes it serves. MakeObjectMapEntry stores Create as a
 * function pointer, ComModule::GetClassObject calls it for a matching class id, and the resulting
 * factory builds ComObject<T> instances. The factory counts its own references but takes no module
 * lock for itself; the objects it makes and LockServer do that.
 */
#pragma once

#include <unknwn.h>

#include <atomic>
#include <new>

#include "platform/com/ComModule.h"
#include "platform/com/ComObject.h"

namespace exdivesk::com {

// The class factory of T: creates ComObject<T> instances; LockServer holds the module.
template <class T>
class ClassFactory final : public IClassFactory {
 public:
  // A new factory answering iid (for the object map).
  static HRESULT Create(REFIID iid, void** factory) noexcept {
    if (factory == nullptr) {
      return E_POINTER;
    }
    *factory = nullptr;
    auto* created = new (std::nothrow) ClassFactory();
    if (created == nullptr) {
      return E_OUTOFMEMORY;
    }
    // The count starts at 0, and this reference keeps the factory alive across QueryInterface: 0,
    // 1, 2, then 1 for the caller. With an unsupported iid it goes 0, 1, 0 and Release deletes the
    // factory.
    created->AddRef();
    const HRESULT result = created->QueryInterface(iid, factory);
    created->Release();
    return result;
  }

  STDMETHOD(QueryInterface)(REFIID iid, void** result) noexcept override {
    if (result == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *result = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return ++references_; }
  STDMETHOD_(ULONG, Release)() noexcept override {
    // Kept in a local because references_ is gone after the delete.
    const ULONG remaining = --references_;
    if (remaining == 0) {
      delete this;
    }
    return remaining;
  }

  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** result) noexcept override {
    if (result == nullptr) {
      return E_POINTER;
    }
    *result = nullptr;
    if (outer != nullptr) {
      return CLASS_E_NOAGGREGATION;
    }
    return ComObject<T>::CreateInstance(iid, result);
  }
  STDMETHOD(LockServer)(BOOL lock) noexcept override {
    if (lock) {
      ComModule::Current()->Lock();
    } else {
      ComModule::Current()->Unlock();
    }
    return S_OK;
  }

 private:
  ClassFactory() = default;
  ~ClassFactory() = default;

  std::atomic<ULONG> references_{0};
};

// The object-map entry of T, which provides static ClassId(), UpdateRegistry(bool) and
// ObjectMain(bool).
template <class T>
ObjectMapEntry MakeObjectMapEntry() noexcept {
  // The entry keeps this address, so ClassId() must return a reference to an object that outlives
  // the map.
  return ObjectMapEntry{&T::ClassId(), &ClassFactory<T>::Create, &T::UpdateRegistry,
                        &T::ObjectMain};
}

}  // namespace exdivesk::com
