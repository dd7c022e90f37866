/*
 * Asks the loader for one export of the running program by name.
 */
#include "core/platform/HostPrint.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace KOLTPlatform {

namespace {
constexpr const char* kHostPrintExport = "YORBPrintString";
}

#ifdef _WIN32

HostPrintFunction LookUpHostPrintFunction() {
  // A null name means the program's own executable; this call adds no reference, so nothing is
  // released.
  HMODULE host = ::GetModuleHandleA(nullptr);
  if (host == nullptr) return nullptr;
  FARPROC found = ::GetProcAddress(host, kHostPrintExport);
  // An exported function's address is converted back to its own type.
  return reinterpret_cast<HostPrintFunction>(reinterpret_cast<void*>(found));
}

#else

HostPrintFunction LookUpHostPrintFunction() {
  void* host = ::dlopen(nullptr, RTLD_NOW);
  if (host == nullptr) return nullptr;
  void* found = ::dlsym(host, kHostPrintExport);
  ::dlclose(host);
  // Still valid after dlclose, because the main program stays loaded until the process ends.
  return reinterpret_cast<HostPrintFunction>(found);
}

#endif

}  // namespace KOLTPlatform
