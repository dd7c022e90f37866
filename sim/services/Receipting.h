#pragma once

#include <mutex>

#include "sim/frame/Simulator.h"

namespace vesksim {

// Starts the receipt of an operation (stateMutex held): a new handle, complete at once unless
// deferred completion is on.
VESK_RECEIPT IssueReceipt(Simulator& sim, Receipt receipt);

// Waits (releasing stateMutex meanwhile) until the receipt's operation completed; nullptr for a
// handle that is not live.
Receipt* AwaitReceipt(Simulator& sim, std::unique_lock<std::mutex>& lock, VESK_RECEIPT handle);

}  // namespace vesksim
