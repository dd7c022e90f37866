// Why a hardware thread stopped, as kept in kolt_s_thread_state::breakCause.
#pragma once

#include <cstdint>

namespace KOLTVESK {

enum class BreakCause : std::uint32_t {
  None = 0,
  ResetBreak = 1,
  HltInstruction = 2,
  Breakpoint = 3,
  Watchpoint = 4,
  OsBreak = 5,
  PmRedirection = 6,  // SMM, VM exit, machine check or shutdown
  Exception = 7,      // never set by the tracker; the debugger front end reads it as an exception
  SingleStep = 8,
};

}  // namespace KOLTVESK
