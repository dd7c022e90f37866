#include "vesk/CreateInstance.h"

#include <stdexcept>

#include "state/IStateManager.h"

namespace KOLTVESK {

template <>
std::shared_ptr<IStateManager> CreateInstance<IStateManager>(
    StateManagerRegistry& registry, std::uint32_t did, std::uint32_t threadIndex,
    const std::shared_ptr<ITargetAccess>& targetAccess,
    const std::shared_ptr<EventQueue>& eventQueue) {
  const std::optional<StateManagerCreator> creator =
      registry.Find(StateManagerRegistry::TypeName<IStateManager>());
  if (!creator) throw std::runtime_error("Interface not registered");
  if (!*creator) throw std::runtime_error("Failed to create instance");

  void* created = nullptr;
  try {
    created = (*creator)(did, threadIndex, targetAccess, eventQueue);
  } catch (...) {
    throw std::runtime_error("Failed to create instance");
  }
  // A creator that answers nothing would put a null tracker into the list.
  if (created == nullptr) throw std::runtime_error("Failed to create instance");
  // The registered creator hands out the object as a pointer to the interface its name stands
  // for.
  return std::shared_ptr<IStateManager>(static_cast<IStateManager*>(created));
}

}  // namespace KOLTVESK
