// What a target event says happened; the library callbacks choose it, the state tracker picks its
// event processor by it.
#pragma once

#include <cstdint>

namespace KOLTVESK {

enum class TargetEventKind : std::uint32_t {
  PowerOn = 0,
  PowerOff = 1,
  ResetStarted = 2,
  ResetEnded = 3,
  ReconfigStarted = 4,
  ReconfigCompleted = 5,
  BreakpointHit = 6,
  Break = 7,
  Halt = 8,
  Go = 9,
  Invalid = 10,  // a record not yet filled in; never queued
};

}  // namespace KOLTVESK
