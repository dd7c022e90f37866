#pragma once

#include <ole2.h>

#include <cstddef>
#include <cstring>
#include <utility>

namespace exdivesk::com {

// One SAFEARRAY, destroyed unless handed out with Release.
class SafeArrayHolder {
 public:
  SafeArrayHolder() noexcept = default;
  SafeArrayHolder(const SafeArrayHolder&) = delete;
  SafeArrayHolder& operator=(const SafeArrayHolder&) = delete;
  SafeArrayHolder(SafeArrayHolder&& other) noexcept
      : array_(std::exchange(other.array_, nullptr)) {}
  SafeArrayHolder& operator=(SafeArrayHolder&& other) noexcept {
    if (this != &other) {
      Reset(std::exchange(other.array_, nullptr));
    }
    return *this;
  }
  ~SafeArrayHolder() { Reset(); }

  // A one-dimensional VT_UI1 array (lower bound 0) holding a copy of the bytes; empty holder when
  // the array cannot be created.
  static SafeArrayHolder ByteVector(const void* bytes, ULONG count) noexcept {
    SafeArrayHolder result;
    result.array_ = SafeArrayCreateVector(VT_UI1, 0, count);
    if (result.array_ != nullptr && count != 0 && bytes != nullptr) {
      std::memcpy(result.array_->pvData, bytes, count);
    }
    return result;
  }
  static SafeArrayHolder Attach(SAFEARRAY* array) noexcept {
    SafeArrayHolder result;
    result.array_ = array;
    return result;
  }

  [[nodiscard]] SAFEARRAY* Release() noexcept { return std::exchange(array_, nullptr); }
  void Reset(SAFEARRAY* array = nullptr) noexcept {
    if (array_ != nullptr) {
      SafeArrayDestroy(array_);
    }
    array_ = array;
  }
  SAFEARRAY* Get() const noexcept { return array_; }
  SAFEARRAY** Put() noexcept {
    Reset();
    return &array_;
  }
  explicit operator bool() const noexcept { return array_ != nullptr; }

 private:
  SAFEARRAY* array_ = nullptr;
};

// Element count of a one-dimensional array's only dimension (0 for anything else).
inline ULONG SafeArrayElementCount(const SAFEARRAY* array) noexcept {
  if (array == nullptr || array->cDims != 1) {
    return 0;
  }
  return array->rgsabound[0].cElements;
}

}  // namespace exdivesk::com
