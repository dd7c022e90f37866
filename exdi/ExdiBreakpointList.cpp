/*
 * Counts set breakpoints per kind and address under one mutex.
 */
#include "exdi/ExdiBreakpointList.h"

void ExdiBreakpointList::Add(kolt_e_bpkind kind, uint64_t address) {
  std::lock_guard guard(mutex_);
  ++setCounts_[Key{kind, address}];
}

void ExdiBreakpointList::Remove(kolt_e_bpkind kind, uint64_t address) {
  std::lock_guard guard(mutex_);
  const auto found = setCounts_.find(Key{kind, address});
  // A count of 2 drops to 1 and stays; at 0 the entry must go, because Contains tests only for
  // presence. Unknown keys are ignored.
  if (found != setCounts_.end() && --found->second == 0) {
    setCounts_.erase(found);
  }
}

bool ExdiBreakpointList::Contains(kolt_e_bpkind kind, uint64_t address) const {
  std::lock_guard guard(mutex_);
  return setCounts_.count(Key{kind, address}) != 0;
}
