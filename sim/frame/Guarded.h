#pragma once

#include "platform/vesk/VeskApi.h"

namespace vesksim {

// What a slot answers when the simulator itself fails (for example out of memory): no exception
// may reach the caller of a C interface.
inline constexpr VESK_ERROR kInternalFailure = 0x80000002u;

template <auto Fn>
struct Guarded;

template <typename... A, VESK_ERROR (*Fn)(A...)>
struct Guarded<Fn> {
  static VESK_ERROR Call(A... args) noexcept {
    try {
      return Fn(args...);
    } catch (...) {
      return kInternalFailure;
    }
  }
};

}  // namespace vesksim

// A table entry that calls the slot's implementation with every exception caught.
#define VESKSIM_SLOT(...) (&::vesksim::Guarded<&__VA_ARGS__>::Call)
