#pragma once

#include <chrono>

namespace vesksim {

// The cost of one library call, held by the frame of every entry and slot: the call is counted
// when it begins, and lasts the configured per-call latency from its entry to its return, the
// simulator's own work included (as a probe's round trip includes the library's), so that calls
// times latency is the library's whole share of a caller's time. The rest of the latency is
// waited out when the frame ends, after every simulator lock of the call has been released.
class CallCost {
 public:
  CallCost() noexcept;
  ~CallCost();
  CallCost(const CallCost&) = delete;
  CallCost& operator=(const CallCost&) = delete;

  // Counts the call; a call that is never counted costs nothing.
  void Count() noexcept;

 private:
  std::chrono::steady_clock::time_point until_{};  // the entry plus the latency; unset for none
  bool counted_ = false;
};

// Notes that the simulator begins to call the subscribers of an event, for
// VeskSim_LastEventDeliveryNanoseconds.
void NoteEventDelivery() noexcept;

}  // namespace vesksim
