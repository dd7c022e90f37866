// How the state trackers are created knowing only their interface: a creator registered in the
// process-wide interface registry under the type name of IStateManager. The module registers it
// among its static initialisers and removes it at process exit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/InterfaceRegistry.h"

namespace KOLTVESK {

class EventQueue;
class ITargetAccess;
class IStateManager;

// Returns a new object (owned by the caller) as an untyped pointer to the interface the
// registered name stands for.
using StateManagerCreator = std::function<void*(std::uint32_t did, std::uint32_t threadIndex,
                                                const std::shared_ptr<ITargetAccess>& targetAccess,
                                                const std::shared_ptr<EventQueue>& eventQueue)>;
using StateManagerRegistry = InterfaceRegistry<StateManagerCreator>;

// The registered creator: a new StateManager, returned as an IStateManager pointer.
void* CreateStateManager(std::uint32_t did, std::uint32_t threadIndex,
                         const std::shared_ptr<ITargetAccess>& targetAccess,
                         const std::shared_ptr<EventQueue>& eventQueue);

// Registers CreateStateManager under the type name of IStateManager (done once by the module's
// static initialisation) and removes it again.
void RegisterStateManagerCreator();
void UnregisterStateManagerCreator();

}  // namespace KOLTVESK
