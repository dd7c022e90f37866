// A process-wide count of the events whose processing read a thread's registers, so that the
// values an event read can be told apart from values read before a change of the target: an
// event takes its number before it reads, and whoever changes the target notes the count after
// the change took effect; values carried with a number above that count were read after it.
#pragma once

#include <cstdint>

namespace KOLTVESK {

// A new number, above every number handed out before (the first is 1).
std::uint64_t BeginRegisterReads();
// The last number handed out (0 before the first).
std::uint64_t CurrentRegisterReadSequence();

}  // namespace KOLTVESK
