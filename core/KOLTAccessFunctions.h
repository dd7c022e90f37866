// The access functions through which the static x86 operations of CKOLTDefault read and write
// one hardware thread. CKOLTDefault binds them to its own virtual operations; the state trackers
// bind them to their thread's target access, so the x86 knowledge runs without a target-control
// object on any thread whose functions are valid there.
#pragma once

#include <cstdint>
#include <functional>

#include "core/CKOLT.h"

using RegisterReader = std::function<kolt_e_ret(kolt_e_regid id, kolt_u_regval* value)>;
using RegisterWriter = std::function<kolt_e_ret(kolt_e_regid id, kolt_u_regval* value)>;
using ExtendedRegisterReader =
    std::function<kolt_e_ret(kolt_struct_s_kuextreg* request, kolt_u_regval* value)>;
using MemoryReader = std::function<kolt_e_ret(s_KOLTaddr* address, uint8_t* buffer, uint32_t size)>;
