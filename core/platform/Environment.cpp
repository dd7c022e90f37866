/*
 * Keeps a variable that is unset apart from one that is set but empty, on both platforms.
 */
#include "core/platform/Environment.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

#include <vector>

namespace KOLTPlatform {

#ifdef _WIN32

std::optional<std::string> ReadEnvironmentVariable(const std::string& name) {
  std::vector<char> buffer(256);
  // Loops because the value may grow between two calls. A value of 300 characters first answers
  // 301; the buffer becomes 301, and the next call answers 300, which fits.
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableA(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // Zero stands for both unset and empty; the last error, reset before the call, tells them
    // apart.
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A length not below the buffer size is the size needed, terminator included.
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(length);
  }
}

void WriteEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
}

#else

std::optional<std::string> ReadEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied at once, since a later change of the environment may invalidate getenv's pointer.
  return std::string(value);
}

void WriteEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

#endif

}  // namespace KOLTPlatform
