// Serving the calls that other threads make into the test thread's single-threaded apartment
// (the notification thread's keepalive rounds, and the releases of its proxies), which a plain
// wait would leave queued.
#pragma once

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "platform/com/ApartmentCalls.h"

namespace exdi_test {

using exdivesk::com::ServeCallsUntil;

// Runs the body on a new thread in the multithreaded apartment while this apartment serves the
// calls it makes; true when the thread ended within the bound. One that did not is left to run
// on: its flag is shared with it, so that its end writes to no frame of this call's.
inline bool RunInTheMultithreadedApartment(
    std::function<void()> body, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
  const auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread other([body = std::move(body), done] {
    const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    body();
    if (SUCCEEDED(initialized)) {
      CoUninitialize();
    }
    *done = true;
  });
  if (!ServeCallsUntil([&] { return done->load(); }, bound)) {
    other.detach();
    return false;
  }
  other.join();
  return true;
}

}  // namespace exdi_test
