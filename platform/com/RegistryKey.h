#pragma once

#include <windows.h>

namespace exdivesk::com {

// An open registry key, closed on scope exit.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }
  HKEY* Put() noexcept { return &key_; }
  HKEY Get() const noexcept { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace exdivesk::com
