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
  // The derived fixture releases its server objects first.
  void TearDown() override;

  // Loads the DLL and finds the two exports a debugger calls.
  void LoadServerDll();
  // Makes a server as the debugger does: the class factory from the DLL's export, then the
  // object.
  void CreateServerThroughTheDll(exdivesk::com::ComPtr<IeXdiServer3>& server);

  template <class Function>
  Function Export(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll_, name)));
  }

  ServerTypeLibraryClaim typeLibrary_;
  bool apartment_ = false;
  HMODULE dll_ = nullptr;
  HRESULT(STDAPICALLTYPE* canUnloadNow_)() = nullptr;
  HRESULT(STDAPICALLTYPE* getClassObject_)(REFCLSID, REFIID, void**) = nullptr;
};

}  // namespace exdi_test
