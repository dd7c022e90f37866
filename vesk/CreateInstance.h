#pragma once

#include <cstdint>
#include <memory>

#include "state/StateManagerCreator.h"

namespace KOLTVESK {

class IStateManager;

// Creates an object knowing only its interface, through the creator that the registry holds
// under the interface's type name. Throws std::runtime_error "Interface not registered" when
// there is none, and "Failed to create instance" when the creator is empty, throws, or creates
// nothing.
template <typename Interface>
std::shared_ptr<Interface> CreateInstance(StateManagerRegistry& registry, std::uint32_t did,
                                          std::uint32_t threadIndex,
                                          const std::shared_ptr<ITargetAccess>& targetAccess,
                                          const std::shared_ptr<EventQueue>& eventQueue);

template <>
std::shared_ptr<IStateManager> CreateInstance<IStateManager>(
    StateManagerRegistry& registry, std::uint32_t did, std::uint32_t threadIndex,
    const std::shared_ptr<ITargetAccess>& targetAccess,
    const std::shared_ptr<EventQueue>& eventQueue);

}  // namespace KOLTVESK
