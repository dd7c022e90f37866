// Waiting in the debugger's single-threaded apartment: the server's notification thread reaches
// the server through this apartment, so a wait here must serve the calls that arrive meanwhile.
#pragma once

#include <chrono>
#include <functional>

namespace exdivesk_demo {

// Serves the apartment's calls until the condition holds or the bound passes; true when it held.
bool ServeCallsUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound);

}  // namespace exdivesk_demo
