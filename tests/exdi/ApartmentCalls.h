// Serving the calls that other threads make into the test thread's single-threaded apartment
// (the notification thread's keepalive rounds, and the releases of its proxies), which a plain
// wait would leave queued.
#pragma once

#include "platform/com/ApartmentCalls.h"

namespace exdi_test {

using exdivesk::com::ServeCallsUntil;

}  // namespace exdi_test
