// The DLL's module object and its five exports.
#include <windows.h>

#include "exdi/CExdiVESKModule.h"

namespace {

// Lives from DLL load to process exit; its destructor ends the framework module.
CExdiVESKModule exdiModule;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    // A module whose lock could not be made refuses the process.
    if (!exdiModule.IsInitialized()) {
      return FALSE;
    }
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return exdiModule.CanUnloadNow();
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** factory) {
  return exdiModule.GetClassObject(classId, iid, factory);
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  return exdiModule.RegisterAll();
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return exdiModule.UnregisterAll();
}

extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR commandLine) {
  return exdiModule.Install(install, commandLine);
}
