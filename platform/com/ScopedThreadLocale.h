#pragma once

#include <windows.h>

namespace exdivesk::com {

// Sets the calling thread's locale for the scope and restores the previous one on every path.
class ScopedThreadLocale {
 public:
  explicit ScopedThreadLocale(LCID locale) noexcept : saved_(GetThreadLocale()) {
    SetThreadLocale(locale);
  }
  ScopedThreadLocale(const ScopedThreadLocale&) = delete;
  ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;
  ~ScopedThreadLocale() { SetThreadLocale(saved_); }

 private:
  LCID saved_;
};

}  // namespace exdivesk::com
