// The register views a debugger reads one register at a time: the general registers with the
// instruction pointer and flags (64-bit, and 32-bit), the segment selectors, the control
// registers, the debug registers, and the descriptor registers. The target-control object reads
// a view's registers in one batch on the first miss of any of them (as register groups).
#pragma once

#include <span>

#include "core/RegisterGroups.h"

namespace KOLTVESK {

// Each register belongs to one view at most.
std::span<const RegisterGroup> RegisterViews();

}  // namespace KOLTVESK
