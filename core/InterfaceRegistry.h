// Process-wide map from an interface's type name to a creator function, so that code can create
// an object knowing only the interface it implements.
//
// Generic over the creator: every creator signature has its own registry (the state trackers'
// creator takes the device id, the thread number, the thread's target access and its event
// queue, and returns an untyped pointer to the new object).
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_map>

template <typename Creator>
class InterfaceRegistry {
 public:
  // Created on first use (safe against concurrent first use) and never destroyed, so a lookup
  // on another thread while the process ends still finds it.
  static InterfaceRegistry& Instance() {
    static InterfaceRegistry* const instance = new InterfaceRegistry();
    return *instance;
  }

  // The runtime type name under which an interface is registered.
  template <typename Interface>
  static std::string TypeName() {
    return typeid(Interface).name();
  }

  // Throws std::runtime_error "Interface already had association" when the name is taken; the
  // first registration stays.
  void Register(const std::string& typeName, Creator creator) {
    std::lock_guard guard(lock_);
    if (creators_.count(typeName) != 0) {
      throw std::runtime_error("Interface already had association");
    }
    creators_.emplace(typeName, std::move(creator));
  }

  // Removes the name if present.
  void Unregister(const std::string& typeName) {
    std::lock_guard guard(lock_);
    creators_.erase(typeName);
  }

  // The creator registered under the name, if any; the caller reports a missing one.
  std::optional<Creator> Find(const std::string& typeName) const {
    std::lock_guard guard(lock_);
    const auto found = creators_.find(typeName);
    if (found == creators_.end()) return std::nullopt;
    return found->second;
  }

  InterfaceRegistry(const InterfaceRegistry&) = delete;
  InterfaceRegistry& operator=(const InterfaceRegistry&) = delete;

 private:
  InterfaceRegistry() : creators_(8) { creators_.max_load_factor(1.0f); }

  // Guards creators_. A leaf lock: creators are called outside it.
  mutable std::mutex lock_;
  std::unordered_map<std::string, Creator> creators_;
};
