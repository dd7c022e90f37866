#include "sim/bench/CallCost.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "sim/VeskSimCallCost.h"

namespace vesksim {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint32_t> latencyMicroseconds{0};
std::atomic<uint64_t> callCount{0};
std::atomic<int64_t> lastDelivery{0};  // steady clock, nanoseconds since its epoch
// The end of a delay that is waited without yielding.
constexpr auto kSpinStretch = std::chrono::microseconds(3);

}  // namespace

CallCost::CallCost() noexcept {
  const uint32_t latency = latencyMicroseconds.load(std::memory_order_relaxed);
  if (latency != 0) until_ = Clock::now() + std::chrono::microseconds(latency);
}

void CallCost::Count() noexcept {
  callCount.fetch_add(1, std::memory_order_relaxed);
  counted_ = true;
}

CallCost::~CallCost() {
  if (!counted_ || until_ == Clock::time_point{}) return;
  // Sleeping overshoots a 20 us round trip several times over; a yielding wait keeps the delay
  // close to the setting and still leaves the core to other runnable threads. A yield itself
  // takes a microsecond or two, so the last stretch is waited without one: the delay then ends
  // within a clock read of the setting instead of a yield past it.
  for (auto now = Clock::now(); now < until_; now = Clock::now()) {
    if (until_ - now > kSpinStretch) std::this_thread::yield();
  }
}

void NoteEventDelivery() noexcept {
  const auto now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
  lastDelivery.store(now.count(), std::memory_order_relaxed);
}

}  // namespace vesksim

extern "C" {

VESK_SIM_API void VeskSim_SetCallLatencyMicroseconds(VESK_UINT32 microseconds) {
  vesksim::latencyMicroseconds.store(microseconds, std::memory_order_relaxed);
}

VESK_SIM_API VESK_UINT32 VeskSim_CallLatencyMicroseconds(void) {
  return vesksim::latencyMicroseconds.load(std::memory_order_relaxed);
}

VESK_SIM_API VESK_UINT64 VeskSim_LibraryCallCount(void) {
  return vesksim::callCount.load(std::memory_order_relaxed);
}

VESK_SIM_API void VeskSim_ResetLibraryCallCount(void) {
  vesksim::callCount.store(0, std::memory_order_relaxed);
}

VESK_SIM_API VESK_UINT64 VeskSim_LastEventDeliveryNanoseconds(void) {
  return static_cast<VESK_UINT64>(vesksim::lastDelivery.load(std::memory_order_relaxed));
}

}  // extern "C"
