// A test's claim on the server's registered type library, which the notification thread of every
// server object marshals through. Claims of parallel tests coexist; a test that rewrites or
// removes the server's keys (ServerKeysLock) waits until no claim is held.
#pragma once

#include <windows.h>

#include <string>

namespace exdi_test {

class ServerTypeLibraryClaim {
 public:
  // Takes one claim and registers the type library of ExdiVesk.dll (beside the test program)
  // when it is not registered, under its own locale and under the neutral one, where wine's
  // automation marshaler looks.
  ServerTypeLibraryClaim();
  ServerTypeLibraryClaim(const ServerTypeLibraryClaim&) = delete;
  ServerTypeLibraryClaim& operator=(const ServerTypeLibraryClaim&) = delete;
  ~ServerTypeLibraryClaim();

  // The claim is held (whether the type library is registered: Registration()).
  bool Held() const { return held_; }
  // What registering answered (S_OK when it was registered already).
  HRESULT Registration() const { return registration_; }

 private:
  HANDLE claims_ = nullptr;
  bool held_ = false;
  HRESULT registration_ = E_UNEXPECTED;
};

// Registers the type library of the given file under its locale and the neutral one.
HRESULT RegisterServerTypeLibrary(const wchar_t* libraryPath);

// The full path of a file in the test program's folder (ExdiVesk.dll, the programs built beside
// it).
std::wstring BesideThisProgram(const std::wstring& file);

}  // namespace exdi_test
