/*
 * Registers the server's type library for the machine when its keys are absent, and holds one
 * count of a semaphore for as long as a claim object lives. The constructor takes the keys' mutex,
 * then the count, then checks the registry; the mutex goes when the constructor returns, the count
 * only in the destructor. Both waits are bounded, and one that fails leaves the claim not held.
 */
#include "tests/exdi/ServerTypeLibraryClaim.h"

#include <oleauto.h>

#include <string>

#include "platform/com/ComPtr.h"
#include "platform/com/GuidText.h"
#include "platform/exdi/ExdiVesk.h"
#include "tests/exdi/RegistryTestSupport.h"

namespace exdi_test {

namespace {

using exdivesk::com::GuidText;

std::wstring NeutralTypeLibraryKey() {
  return L"Software\\Classes\\TypeLib\\" + GuidText(LIBID_ExdiVESKLib) + L"\\1.0\\0\\win64";
}

std::wstring ReceiverInterfaceKey() {
  return L"Software\\Classes\\Interface\\" +
         GuidText(IID_IAsynchronousCommandNotificationReceiver) + L"\\ProxyStubClsid32";
}

// Holds the keys' mutex for the scope (bounded wait).
class KeysMutex {
 public:
  KeysMutex() : mutex_(CreateMutexW(nullptr, FALSE, SERVER_KEYS_LOCK_NAME)) {
    if (mutex_ != nullptr) {
      const DWORD waited = WaitForSingleObject(mutex_, SERVER_KEYS_WAIT_MS);
      // An abandoned mutex still passes to the waiter, so it counts as owned and must be released
      // like any other.
      owned_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  KeysMutex(const KeysMutex&) = delete;
  KeysMutex& operator=(const KeysMutex&) = delete;
  ~KeysMutex() {
    if (owned_) {
      ReleaseMutex(mutex_);
    }
    if (mutex_ != nullptr) {
      CloseHandle(mutex_);
    }
  }
  bool Owned() const { return owned_; }

 private:
  HANDLE mutex_;
  bool owned_ = false;
};

}  // namespace

std::wstring BesideThisProgram(const std::wstring& file) {
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring path = program;
  // Keeps the last backslash: "C:\t\a.exe" becomes "C:\t\". Without a backslash, npos + 1 wraps to
  // 0 and the bare file name is returned.
  path.resize(path.find_last_of(L'\\') + 1);
  return path + file;
}

HRESULT RegisterServerTypeLibrary(const wchar_t* libraryPath) {
  exdivesk::com::ComPtr<ITypeLib> library;
  HRESULT result = LoadTypeLibEx(libraryPath, REGKIND_NONE, library.Put());
  if (FAILED(result)) {
    return result;
  }
  std::wstring path = libraryPath;
  result = RegisterTypeLib(library.Get(), path.data(), nullptr);
  if (FAILED(result)) {
    return result;
  }
  // The claim's check looks under locale 0, so the path is written there too; the size is in bytes
  // and includes the terminating null.
  const std::wstring key = NeutralTypeLibraryKey();
  const LSTATUS written =
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, libraryPath,
                      static_cast<DWORD>((wcslen(libraryPath) + 1) * sizeof(wchar_t)));
  return written == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(written);
}

ServerTypeLibraryClaim::ServerTypeLibraryClaim() {
  // The mutex keeps a test that rewrites the keys from starting between the claim and the check.
  KeysMutex mutex;
  if (!mutex.Owned()) {
    return;
  }
  claims_ = OpenServerClaims();
  if (claims_ == nullptr || WaitForSingleObject(claims_, SERVER_KEYS_WAIT_MS) != WAIT_OBJECT_0) {
    return;
  }
  // Set before registering, so that the destructor gives the count back even when registration
  // fails.
  held_ = true;
  registration_ = S_OK;
  if (!KeyExists(HKEY_LOCAL_MACHINE, NeutralTypeLibraryKey()) ||
      !KeyExists(HKEY_LOCAL_MACHINE, ReceiverInterfaceKey())) {
    registration_ = RegisterServerTypeLibrary(BesideThisProgram(L"ExdiVesk.dll").c_str());
  }
}

ServerTypeLibraryClaim::~ServerTypeLibraryClaim() {
  if (held_) {
    ReleaseSemaphore(claims_, 1, nullptr);
  }
  if (claims_ != nullptr) {
    CloseHandle(claims_);
  }
}

}  // namespace exdi_test
