// A rule of the simulated library that refuses register-service calls at one slot (4 a read,
// 5 a write, 6 a batch of reads, whose items it fails one by one): every call, or only those of
// the register named.
#pragma once

#include <cstdint>

#include "sim/VeskSimControl.h"

namespace exdivesk::test {

// Refuses with VESK_E_REGISTER_NOT_SUPPORTED and the message ("": the library's default text);
// a null name matches every register. Returns the rule's id.
VESK_UINT32 RefuseRegisterCalls(std::uint32_t slot, const char* name, const char* message = "");

}  // namespace exdivesk::test
