// One target event on its way from a library callback to a hardware thread's event queue. A plain
// value: every receiving thread gets its own copy, texts included.
#pragma once

#include <cstdint>
#include <string>

#include "state/TargetEventKind.h"

namespace KOLTVESK {

struct TargetEvent {
  TargetEventKind kind = TargetEventKind::Invalid;
  std::uint32_t libraryBreakpointId = 0;  // the library's id of the breakpoint that was hit
  std::string breakName;
  std::string breakType;  // the reason text of a Break or Halt
  std::string breakSubtype;

  bool operator==(const TargetEvent&) const = default;
};

}  // namespace KOLTVESK
