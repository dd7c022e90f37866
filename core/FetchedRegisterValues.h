// Register values that came from the target ahead of being asked for, by register: a flat list
// instead of a node per value, since the back end fills it at every halt and empties it at every
// run. Emptying keeps its storage, so that refilling it allocates nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/CKOLT.h"

class FetchedRegisterValues {
 public:
  bool Contains(kolt_e_regid id) const { return Find(id) != entries_.end(); }

  // Takes the register's value out; false when it is not there.
  bool Take(kolt_e_regid id, uint64_t* value) {
    const auto found = Find(id);
    if (found == entries_.end()) return false;
    *value = found->second;
    // Their order means nothing: the last one fills the gap.
    *found = entries_.back();
    entries_.pop_back();
    return true;
  }

  // Replaces the register's value, or adds it.
  void Set(kolt_e_regid id, uint64_t value) {
    const auto found = Find(id);
    if (found != entries_.end()) {
      found->second = value;
    } else {
      entries_.emplace_back(id, value);
    }
  }

  void Clear() { entries_.clear(); }

 private:
  using Entries = std::vector<std::pair<kolt_e_regid, uint64_t>>;

  Entries::iterator Find(kolt_e_regid id) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [id](const auto& entry) { return entry.first == id; });
  }
  Entries::const_iterator Find(kolt_e_regid id) const {
    return std::find_if(entries_.begin(), entries_.end(),
                        [id](const auto& entry) { return entry.first == id; });
  }

  Entries entries_;
};
