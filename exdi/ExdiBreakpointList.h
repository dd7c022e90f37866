// The breakpoints the server's breakpoint objects hold on the target, by kind and address: a new
// breakpoint of the same kind at the same address is refused as a duplicate. Shared by the server
// and its breakpoint objects, which may outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "core/CKOLT.h"

class ExdiBreakpointList {
 public:
  // A breakpoint was set on the target; one entry per set breakpoint, so two objects at one
  // address count twice.
  void Add(kolt_e_bpkind kind, uint64_t address);
  // A breakpoint was taken off the target: one entry of its kind and address goes.
  void Remove(kolt_e_bpkind kind, uint64_t address);
  // True while some breakpoint of the kind is set at the address.
  bool Contains(kolt_e_bpkind kind, uint64_t address) const;

 private:
  using Key = std::pair<kolt_e_bpkind, uint64_t>;

  // Guards setCounts_; a leaf of the lock order, never held while anything else is taken.
  mutable std::mutex mutex_;
  // How many breakpoints are set for each kind and address.
  std::map<Key, uint32_t> setCounts_;
};
