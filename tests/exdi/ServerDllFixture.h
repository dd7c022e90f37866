// A debugger's process that hosts ExdiVesk.dll as the debugger does: the DLL loaded from beside
// the test program and reached only through its exports, a single-threaded apartment of the
// test's own, a claim on the registered type library (the server's notification thread marshals
// through it) and the simulator's default target, on which a breakpoint hit halts every thread.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/com/ComPtr.h"
#include "platform/exdi/ExdiVesk.h"
#include "tests/exdi/ServerTypeLibraryClaim.h"

namespace exdi_test {

class ServerDllFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  // Releases the server and frees the DLL before the derived fixture's members (the debugger's
  // objects, which outlive the server) go.
  void TearDown() override;

  // Loads the DLL and finds the two exports a debugger calls.
  void LoadServerDll();
  // The host lets go of the module and it is gone from the process.
  void UnloadServerDll();
  // Makes server_ as the debugger does: the class factory from the DLL's export, then the
  // object.
  void CreateServerThroughTheDll();

  template <class Function>
  Function Export(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll_, name)));
  }

  ServerTypeLibraryClaim typeLibrary_;
  bool apartment_ = false;
  HMODULE dll_ = nullptr;
  HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
  HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
  exdivesk::com::ComPtr<IeXdiServer3> server_;
};

}  // namespace exdi_test
