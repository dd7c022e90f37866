#pragma once

#include <unknwn.h>

#include <new>

#include "platform/com/ComModule.h"
#include "platform/com/ExceptionToHResult.h"

namespace exdivesk::com {

// Base of a class served through ComObject: a reference count for a single-threaded apartment
// (not thread-safe) and the default construction and release steps.
//
// A served class T derives from this and from its interfaces and provides
//   void* InterfaceFor(REFIID iid) noexcept  -- the interface pointer for iid (IUnknown included),
//                                               or null;
// and may hide FinalConstruct and FinalRelease.
class ComObjectRootSingle {
 public:
  ComObjectRootSingle() = default;
  ComObjectRootSingle(const ComObjectRootSingle&) = delete;
  ComObjectRootSingle& operator=(const ComObjectRootSingle&) = delete;

  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

 protected:
  ~ComObjectRootSingle() = default;

  ULONG InternalAddRef() noexcept { return ++references_; }
  ULONG InternalRelease() noexcept { return --references_; }

 private:
  template <class T>
  friend class ComObject;
  ULONG references_ = 0;
};

// The object wrapper: runs the constructor, then FinalConstruct; on the last Release runs
// FinalRelease, then the destructor. Every live wrapper holds one lock on the current module.
template <class T>
class ComObject final : public T {
 public:
  // A new object with no reference yet, or the failure of its construction. A failing
  // FinalConstruct is answered by FinalRelease and destruction.
  static HRESULT CreateInstance(ComObject** created) noexcept {
    if (created == nullptr) {
      return E_POINTER;
    }
    *created = nullptr;
    ComObject* object = nullptr;
    try {
      object = new ComObject();
    } catch (...) {
      return HResultFromCaughtException();
    }
    // One reference while FinalConstruct runs, so that the object can hand itself out
    // (marshal itself, for example) without being destroyed by the matching Release.
    object->InternalAddRef();
    HRESULT result = S_OK;
    try {
      result = object->FinalConstruct();
    } catch (...) {
      result = HResultFromCaughtException();
    }
    object->InternalRelease();
    if (FAILED(result)) {
      object->DestroyNow();
      return result;
    }
    *created = object;
    return result;
  }

  // A new object answering iid with one reference.
  static HRESULT CreateInstance(REFIID iid, void** result) noexcept {
    if (result == nullptr) {
      return E_POINTER;
    }
    *result = nullptr;
    ComObject* object = nullptr;
    HRESULT hr = CreateInstance(&object);
    if (FAILED(hr)) {
      return hr;
    }
    object->AddRef();
    hr = object->QueryInterface(iid, result);
    object->Release();
    return hr;
  }

  STDMETHOD(QueryInterface)(REFIID iid, void** result) noexcept override {
    if (result == nullptr) {
      return E_POINTER;
    }
    *result = this->InterfaceFor(iid);
    if (*result == nullptr) {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() noexcept override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() noexcept override {
    const ULONG remaining = this->InternalRelease();
    if (remaining == 0) {
      DestroyNow();
    }
    return remaining;
  }

 private:
  ComObject() { ComModule::Current()->Lock(); }
  ~ComObject() { ComModule::Current()->Unlock(); }

  void DestroyNow() noexcept {
    // Guards against a second destruction by a Release that FinalRelease causes.
    this->InternalAddRef();
    try {
      this->FinalRelease();
    } catch (...) {
      // FinalRelease must not stop the destruction.
    }
    delete this;
  }
};

}  // namespace exdivesk::com
