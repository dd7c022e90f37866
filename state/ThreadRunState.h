// What a hardware thread is doing, numbered like the run-state word of the target-control status.
#pragma once

#include <cstdint>

namespace KOLTVESK {

enum class ThreadRunState : std::uint32_t {
  Stopped = 0,  // halted; the break cause says why
  Running = 1,
  Debug = 5,          // halted inside a debug-notification stub
  NotResponding = 6,  // unknown: target unavailable, the thread could not be asked, or no answer
};

}  // namespace KOLTVESK
