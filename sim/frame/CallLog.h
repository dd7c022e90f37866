#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/VeskSimControl.h"

namespace vesksim {

// Every call into the library, in order of entry, with its arguments and result.
class CallLog {
 public:
  // Appends the call (result pending) and returns its index.
  uint64_t Append(VeskSim_Call call);
  void SetResult(uint64_t index, uint32_t result);
  uint64_t Count() const;
  bool Get(uint64_t index, VeskSim_Call* out) const;
  uint64_t CountSite(uint32_t service, uint32_t slot) const;
  void Clear();
  void SetEnabled(bool on);

 private:
  mutable std::mutex mutex_;  // guards calls_ and generation_; leaf lock
  std::vector<VeskSim_Call> calls_;
  uint64_t generation_ = 0;  // calls that began before a Clear keep their result out of the log
  bool enabled_ = true;
};

// A small number that names the calling thread in the log.
uint64_t CurrentThreadNumber();

}  // namespace vesksim
