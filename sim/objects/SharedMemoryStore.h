#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace vesksim {

// Shared-memory windows by handle (guarded by Simulator::stateMutex). A window's buffer stays at
// one address from allocation to release.
class SharedMemoryStore {
 public:
  void Add(uint64_t handle, uint32_t size) {
    live_[handle] = std::make_unique<std::vector<uint8_t>>(size);
  }
  std::vector<uint8_t>* Find(uint64_t handle) {
    auto found = live_.find(handle);
    return found == live_.end() ? nullptr : found->second.get();
  }
  bool Remove(uint64_t handle) { return live_.erase(handle) != 0; }
  size_t Count() const { return live_.size(); }

 private:
  std::map<uint64_t, std::unique_ptr<std::vector<uint8_t>>> live_;
};

}  // namespace vesksim
