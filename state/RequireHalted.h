// The halted-thread requirement with which the memory, register, port and breakpoint services
// begin: code 56 when no tracker knows the thread, code 36 when it is not known to be halted
// (a tracker busy with an event counts as not halted).
#pragma once

#include <cstdint>
#include <memory>

namespace KOLTVESK {

class StateManagerList;

void RequireHalted(const std::shared_ptr<StateManagerList>& stateManagers, std::uint32_t did);

}  // namespace KOLTVESK
