// Serving the calls that other threads make into the calling thread's single-threaded apartment
// (a server's notification thread reaching its object, the releases of its proxies), which a
// plain wait would leave queued.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>

namespace exdivesk::com {

// Serves this apartment's calls until the condition holds or the bound passes; true when it held.
inline bool ServeCallsUntil(const std::function<bool()>& condition,
                            std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

}  // namespace exdivesk::com
