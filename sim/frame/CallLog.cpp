/*
 * Keeps the calls in a vector and hands out indices that carry the log's generation above bit 40
 * and the position below it. Append takes a copy of the call at its entry, and SetResult later
 * uses the returned index to fill in the result. Clear raises the generation, which cuts off the
 * results of calls still running. Get and Count work with plain positions.
 */
#include "sim/frame/CallLog.h"

#include <atomic>

namespace vesksim {

uint64_t CallLog::Append(VeskSim_Call call) {
  std::lock_guard lock(mutex_);
  // A position past the end: SetResult ignores it.
  if (!enabled_) return (generation_ << 40) | ((uint64_t{1} << 40) - 1);
  call.sequence = calls_.size();
  calls_.push_back(call);
  return (generation_ << 40) | (calls_.size() - 1);
}

void CallLog::SetResult(uint64_t index, uint32_t result) {
  std::lock_guard lock(mutex_);
  // After one Clear, an index from generation 0 with position 5 no longer matches generation 1, so
  // its late result cannot overwrite the new call at position 5.
  if ((index >> 40) != generation_) return;
  const uint64_t position = index & ((uint64_t{1} << 40) - 1);
  if (position < calls_.size()) calls_[position].result = result;
}

uint64_t CallLog::Count() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

bool CallLog::Get(uint64_t index, VeskSim_Call* out) const {
  std::lock_guard lock(mutex_);
  if (out == nullptr || index >= calls_.size()) return false;
  *out = calls_[index];
  return true;
}

uint64_t CallLog::CountSite(uint32_t service, uint32_t slot) const {
  std::lock_guard lock(mutex_);
  uint64_t count = 0;
  for (const auto& call : calls_) {
    if ((service == VESKSIM_ANY || call.service == service) &&
        (slot == VESKSIM_ANY || call.slot == slot)) {
      ++count;
    }
  }
  return count;
}

void CallLog::Clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  ++generation_;
}

void CallLog::SetEnabled(bool on) {
  std::lock_guard lock(mutex_);
  enabled_ = on;
}

uint64_t CurrentThreadNumber() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t number = next.fetch_add(1);
  return number;
}

}  // namespace vesksim
