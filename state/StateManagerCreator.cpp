/*
 * Makes StateManager objects for the interface registry and adds or removes that maker under the
 * type name of IStateManager, the same key in both directions.
 */
#include "state/StateManagerCreator.h"

#include "state/IStateManager.h"
#include "state/StateManager.h"

namespace KOLTVESK {

void* CreateStateManager(std::uint32_t did, std::uint32_t threadIndex,
                         const std::shared_ptr<ITargetAccess>& targetAccess,
                         const std::shared_ptr<EventQueue>& eventQueue) {
  // Converted to the interface before the type is lost: a void pointer may only be cast back to
  // the type it was made from.
  IStateManager* manager = new StateManager(did, threadIndex, targetAccess, eventQueue);
  return manager;
}

void RegisterStateManagerCreator() {
  StateManagerRegistry::Instance().Register(StateManagerRegistry::TypeName<IStateManager>(),
                                            &CreateStateManager);
}

void UnregisterStateManagerCreator() {
  StateManagerRegistry::Instance().Unregister(StateManagerRegistry::TypeName<IStateManager>());
}

}  // namespace KOLTVESK
