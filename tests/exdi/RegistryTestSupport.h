// Registry helpers for the server's tests: reading keys and values, and a cross-process lock so
// that tests writing the server's own keys never run at the same time.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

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

// Held by every test that registers the server's identifiers (tests run as parallel processes).
class ServerKeysLock {
 public:
  ServerKeysLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\ExdiVeskServerKeysTestLock")) {
    if (mutex_ != nullptr) {
      const DWORD waited = WaitForSingleObject(mutex_, 120000);
      held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ServerKeysLock(const ServerKeysLock&) = delete;
  ServerKeysLock& operator=(const ServerKeysLock&) = delete;
  ~ServerKeysLock() {
    if (held_) {
      ReleaseMutex(mutex_);
    }
    if (mutex_ != nullptr) {
      CloseHandle(mutex_);
    }
  }
  bool Held() const { return held_; }

 private:
  HANDLE mutex_;
  bool held_ = false;
};

}  // namespace exdi_test
