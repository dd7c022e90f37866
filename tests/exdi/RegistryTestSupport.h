// Registry helpers for the server's tests: reading keys and values, and a cross-process lock so
// that tests writing the server's own keys never run at the same time.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace exdi_test {

inline bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// A REG_SZ value (empty name: the default value), or nothing when the key or value is missing.
inline std::optional<std::wstring> StringValue(HKEY root, const std::wstring& path,
                                               const std::wstring& name = {}) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  if (RegGetValueW(root, path.c_str(), name.empty() ? nullptr : name.c_str(), RRF_RT_REG_SZ, &type,
                   buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

inline std::optional<DWORD> NumberValue(HKEY root, const std::wstring& path,
                                        const std::wstring& name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

inline void DeleteTree(HKEY root, const std::wstring& path) {
  RegDeleteTreeW(root, path.c_str());
  RegDeleteKeyW(root, path.c_str());
}

inline void CreateKey(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegCloseKey(key);
  }
}

inline constexpr const wchar_t* SERVER_KEYS_LOCK_NAME = L"Local\\ExdiVeskServerKeysTestLock";
inline constexpr DWORD SERVER_KEYS_WAIT_MS = 120000;

// Every live server object of a test holds one unit of this semaphore while it relies on the
// registered type library (its notification thread marshals through it); see
// ServerTypeLibraryClaim.
inline constexpr LONG SERVER_CLAIM_UNITS = 64;
inline HANDLE OpenServerClaims() {
  return CreateSemaphoreW(nullptr, SERVER_CLAIM_UNITS, SERVER_CLAIM_UNITS,
                          L"Local\\ExdiVeskServerTypeLibraryClaims");
}

// Held by every test that registers the server's identifiers (tests run as parallel processes).
// It also waits until no server object of another test relies on the keys (it takes every claim
// unit), since such tests remove them.
class ServerKeysLock {
 public:
  ServerKeysLock() : mutex_(CreateMutexW(nullptr, FALSE, SERVER_KEYS_LOCK_NAME)) {
    if (mutex_ == nullptr) {
      return;
    }
    const ULONGLONG deadline = GetTickCount64() + SERVER_KEYS_WAIT_MS;
    const DWORD waited = WaitForSingleObject(mutex_, SERVER_KEYS_WAIT_MS);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      return;
    }
    mutexOwned_ = true;
    claims_ = OpenServerClaims();
    while (claims_ != nullptr && claimUnits_ < SERVER_CLAIM_UNITS) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline ||
          WaitForSingleObject(claims_, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
        break;
      }
      ++claimUnits_;
    }
    held_ = claimUnits_ == SERVER_CLAIM_UNITS;
    if (!held_) {
      ReleaseAll();
    }
  }
  ServerKeysLock(const ServerKeysLock&) = delete;
  ServerKeysLock& operator=(const ServerKeysLock&) = delete;
  ~ServerKeysLock() { ReleaseAll(); }
  bool Held() const { return held_; }

 private:
  void ReleaseAll() {
    if (claimUnits_ > 0) {
      ReleaseSemaphore(claims_, claimUnits_, nullptr);
      claimUnits_ = 0;
    }
    if (claims_ != nullptr) {
      CloseHandle(std::exchange(claims_, nullptr));
    }
    if (std::exchange(mutexOwned_, false)) {
      ReleaseMutex(mutex_);
    }
    if (mutex_ != nullptr) {
      CloseHandle(std::exchange(mutex_, nullptr));
    }
  }

  HANDLE mutex_;
  HANDLE claims_ = nullptr;
  LONG claimUnits_ = 0;
  bool mutexOwned_ = false;
  bool held_ = false;
};

}  // namespace exdi_test
