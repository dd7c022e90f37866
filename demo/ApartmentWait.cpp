/*
 * Alternates between testing the condition, dispatching queued messages and a short sleep. The
 * condition is tested before the deadline, so even a zero bound tests it once.
 */
#include "demo/ApartmentWait.h"

#include <windows.h>

#include <algorithm>

namespace exdivesk_demo {

bool ServeCallsUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&message);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // New messages end the sleep early; the 10 ms cap catches conditions that change without one.
    MsgWaitForMultipleObjects(
        0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left.count(), 10)), QS_ALLINPUT);
  }
  return true;
}

}  // namespace exdivesk_demo
