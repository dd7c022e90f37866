// The DLL's module: the object map with the server class, the registry script and the
// registration sequences behind the exports.
#pragma once

#include <windows.h>

#include "platform/com/ComModule.h"

// Resource ids of the DLL.
inline constexpr UINT EXDIVESK_REGISTRY_SCRIPT = 101;
inline constexpr UINT EXDIVESK_PROJECT_NAME_STRING = 100;

// Registration runs with the thread locale set to the system default.
inline constexpr LCID EXDIVESK_REGISTRATION_LOCALE = 0x0800;

class CExdiVESKModule : public exdivesk::com::ComModule {
 public:
  CExdiVESKModule();

  // "APPID" = the AppID identifier in braces.
  HRESULT AddCommonRGSReplacements(exdivesk::com::Registrar& registrar) noexcept override;
  // S_OK only while no server, breakpoint object or notification thread holds the module (each
  // holds a lock) and no state tracker of the module is alive.
  HRESULT CanUnloadNow() const noexcept override;

  // Script with the AppID, each class, the type library; the first failure.
  HRESULT RegisterAll() noexcept;
  // Each class, the type library, the script with the AppID.
  HRESULT UnregisterAll() noexcept;
  // "user" (the whole text, any case) switches to per-user mode; a failed install is undone.
  HRESULT Install(BOOL install, const wchar_t* commandLine) noexcept;

  // Runs the module's own script (resource 101) with the common replacements only.
  HRESULT UpdateAppIdScript(bool doRegister) noexcept;
};
