#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/com/RegistryScript.h"

namespace exdivesk::com {

// Runs registry scripts (see ParseRegistryScript) against the registry, registering or
// unregistering. In per-user mode the classes root stands for the current user's
// Software\Classes.
class Registrar {
 public:
  Registrar() = default;
  Registrar(const Registrar&) = delete;
  Registrar& operator=(const Registrar&) = delete;
  ~Registrar();

  void AddReplacement(std::wstring name, std::wstring value);
  void SetPerUser(bool perUser) noexcept { perUser_ = perUser; }
  // Let the classes root stand for another, open key (the registrar does not own it).
  void SetClassesRoot(HKEY classesRoot) noexcept { classesRootOverride_ = classesRoot; }

  // The first failure as an HRESULT; E_INVALIDARG for a script that cannot be read.
  HRESULT RegisterScript(std::wstring_view script) noexcept;
  HRESULT UnregisterScript(std::wstring_view script) noexcept;
  // The script is the module's resource of type "REGISTRY" with the given id, plain text.
  HRESULT RegisterResource(HMODULE module, UINT resourceId) noexcept;
  HRESULT UnregisterResource(HMODULE module, UINT resourceId) noexcept;

 private:
  HRESULT Run(std::wstring_view script, bool doRegister) noexcept;
  HRESULT RunResource(HMODULE module, UINT resourceId, bool doRegister) noexcept;
  HRESULT OpenRoot(HKEY predefined, bool create, HKEY* opened, bool* mustClose) noexcept;

  RegistryReplacements replacements_;
  bool perUser_ = false;
  HKEY classesRootOverride_ = nullptr;
};

}  // namespace exdivesk::com
