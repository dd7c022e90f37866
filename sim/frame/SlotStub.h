#pragma once

#include <cstdint>

#include "platform/vesk/VeskApi.h"

namespace vesksim {

// Records a call to a slot the simulator does not serve and answers "not supported", so that a
// call through a wrong slot is visible in the log and in the result.
VESK_ERROR NotSupported(uint32_t service, uint32_t slot);

template <uint32_t Service, uint32_t Slot, typename Fn>
struct StubOf;

template <uint32_t Service, uint32_t Slot, typename... A>
struct StubOf<Service, Slot, VESK_ERROR (*)(A...)> {
  static VESK_ERROR Call(A...) noexcept {
    try {
      return NotSupported(Service, Slot);
    } catch (...) {
      return VESK_E_NOT_SUPPORTED;
    }
  }
};

}  // namespace vesksim

// The stub for one field of a service table, typed like the field.
#define VESKSIM_STUB(service, Table, field, slot) \
  (&::vesksim::StubOf<service, slot, decltype(Table::field)>::Call)
