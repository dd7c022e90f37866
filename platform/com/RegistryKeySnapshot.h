#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace exdivesk::com {

// A copy of one registry key with its values and subkeys, taken so that a step which may rewrite
// or remove the key can be followed by putting it back exactly as it was.
class RegistryKeySnapshot {
 public:
  // Reads the key at the path under the root in the given registry view (KEY_WOW64_64KEY or
  // KEY_WOW64_32KEY). ERROR_FILE_NOT_FOUND when there is no such key.
  LSTATUS Capture(HKEY root, std::wstring path, REGSAM view);
  // Makes the key hold exactly the captured values and subkeys again, creating it when it was
  // removed. A key that still holds them is left untouched: it may be one the caller may read but
  // not write (another product's key in the machine's classes, during a per-user registration).
  HRESULT Restore() const noexcept;

 private:
  struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const Value&) const = default;
  };
  struct Tree {
    std::vector<Value> values;
    std::vector<std::pair<std::wstring, Tree>> children;
    bool operator==(const Tree&) const = default;
  };

  bool StillAsCaptured() const;
  static LSTATUS Read(HKEY key, REGSAM view, Tree& tree);
  static LSTATUS Write(HKEY key, REGSAM view, const Tree& tree) noexcept;

  HKEY root_ = nullptr;
  std::wstring path_;
  REGSAM view_ = 0;
  Tree tree_;
};

}  // namespace exdivesk::com
