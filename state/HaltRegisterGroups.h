// The registers a halted thread's execution-mode decision and debug-notification check read,
// in the groups the event processors read in one batch each on their first miss: the
// instruction pointer with the registers that decide the execution mode, and the registers of
// the instruction pointer's linear address (the segment selectors, their bases and the GDT
// base), which only a thread in protected mode needs.
#pragma once

#include <span>

#include "core/RegisterGroups.h"

namespace KOLTVESK {

// The groups of a thread read with 64-bit register names (RIP) or 32-bit ones (EIP).
std::span<const RegisterGroup> HaltRegisterGroups(bool use64BitNames);

}  // namespace KOLTVESK
