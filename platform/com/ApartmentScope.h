// The calling thread's membership in a single-threaded apartment, for the life of the scope (a
// debugger's COM thread, as the demo and the tests hold one).
#pragma once

#include <objbase.h>

namespace exdivesk::com {

class ApartmentScope {
 public:
  ApartmentScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;
  ~ApartmentScope() {
    // Every successful join, also one of a thread already in the apartment, is left once.
    if (SUCCEEDED(result_)) {
      CoUninitialize();
    }
  }

  // What joining answered.
  HRESULT Result() const { return result_; }
  bool Joined() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

}  // namespace exdivesk::com
