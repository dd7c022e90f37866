#pragma once

#include <unknwn.h>

#include <utility>

namespace exdivesk::com {

// Holds one COM reference; copying adds a reference, destruction releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference on the given pointer.
  explicit ComPtr(T* pointer) noexcept : pointer_(pointer) {
    if (pointer_ != nullptr) {
      pointer_->AddRef();
    }
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.pointer_) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Adopts a reference the caller already owns (no AddRef).
  static ComPtr Attach(T* pointer) noexcept {
    ComPtr result;
    result.pointer_ = pointer;
    return result;
  }
  // Gives the reference away (no Release).
  [[nodiscard]] T* Detach() noexcept { return std::exchange(pointer_, nullptr); }

  void Reset() noexcept {
    if (T* old = std::exchange(pointer_, nullptr)) {
      old->Release();
    }
  }
  // Releases what is held and returns the slot for an out-parameter.
  T** Put() noexcept {
    Reset();
    return &pointer_;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

  T* Get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  template <class U>
  HRESULT As(ComPtr<U>& target) const noexcept {
    if (pointer_ == nullptr) {
      return E_POINTER;
    }
    return pointer_->QueryInterface(__uuidof(U), target.PutVoid());
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace exdivesk::com
