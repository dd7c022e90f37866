// The calling thread's membership in a single-threaded apartment, for the scope.
#pragma once

#include <objbase.h>

namespace exdivesk_demo {

class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(result_)) {
      CoUninitialize();
    }
  }

  // What joining answered.
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace exdivesk_demo
