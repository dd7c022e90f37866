// A rule of the simulated library that holds one call until the test lets it return: a library
// call that does not return, for as long as the test wants.
#pragma once

#include <cstdint>

#include "sim/VeskSimControl.h"

namespace exdivesk::test {

// Holds the next call that names the device, of the service (VESKSIM_ANY: of any service),
// until VeskSim_ReleaseRule with the returned rule id; the calls after it pass.
VESK_UINT32 HoldNextCallOf(std::uint32_t did, std::uint32_t service = VESKSIM_ANY);

}  // namespace exdivesk::test
