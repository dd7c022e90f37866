#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace exdivesk::com {

// A registry script that cannot be read (syntax, unknown root or type, unknown %NAME%).
class RegistryScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RegistryScriptValue {
  std::wstring name;  // empty for the key's default value
  bool isNumber = false;
  std::wstring text;  // for 's'
  DWORD number = 0;   // for 'd'
};

// What registration and unregistration do with a key.
enum class RegistryKeyRemoval {
  Normal,       // created; removed on unregistration when no subkey is left
  NoRemove,     // created; never removed, its children are
  ForceRemove,  // replaced whole on registration, removed whole on unregistration
  Delete,       // removed on registration, untouched on unregistration
};

struct RegistryScriptKey {
  RegistryKeyRemoval removal = RegistryKeyRemoval::Normal;
  std::wstring name;
  std::optional<RegistryScriptValue> defaultValue;
  std::vector<RegistryScriptValue> values;
  std::vector<RegistryScriptKey> children;
};

struct RegistryScriptRoot {
  HKEY root = nullptr;  // one of the predefined keys
  std::vector<RegistryScriptKey> keys;
};

using RegistryReplacements = std::map<std::wstring, std::wstring>;

// Reads a script of the form
//   HKCR { NoRemove CLSID { ForceRemove '{...}' = s 'Text' { val Name = s '%VAR%' Sub = d 5 } } }
// Names and values are bare words or quoted with ' (a doubled '' stands for one). %NAME% inside a
// name or value is replaced from the table (%% stands for %); replacement texts are taken as they
// are, so they cannot change the script's structure.
std::vector<RegistryScriptRoot> ParseRegistryScript(std::wstring_view script,
                                                    const RegistryReplacements& replacements);

}  // namespace exdivesk::com
