#pragma once

namespace vesksim {

// Counts one library call and waits out the configured per-call latency. Called by the frame of
// every entry and slot, before the call's rules and with no simulator lock held.
void PayCallCost();

}  // namespace vesksim
