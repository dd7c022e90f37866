// The breakpoints the server and its breakpoint objects set on the target, each with what clearing
// it takes. A breakpoint whose clear the target refused stays here, whether or not its object
// lives on, and is cleared again at the next chance: the next Del, an add at its address, a run,
// the end of the session. Shared by the server and its breakpoint objects, which may outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CKOLT.h"

class KoltHelper;

class ExdiBreakpointList {
 public:
  explicit ExdiBreakpointList(std::shared_ptr<KoltHelper> gate);
  ExdiBreakpointList(const ExdiBreakpointList&) = delete;
  ExdiBreakpointList& operator=(const ExdiBreakpointList&) = delete;

  // A breakpoint was set on the target under the id; it is wanted there.
  void Add(kolt_e_bpkind kind, uint64_t address, uint32_t id);
  // Takes the breakpoint of the id off the target. True when it is off (also when it was cleared
  // before, or the session is over); false when the target refused: it is then kept as one to
  // clear, no longer wanted, until a later clear succeeds.
  bool Clear(uint32_t id);
  // A breakpoint whose object wants it on the target again: true when it is still there (its
  // refused clear is not tried any more), false when it is gone and must be set anew.
  bool KeepAgain(uint32_t id);
  // Tries again to clear the breakpoints whose clear the target refused: all of them, or those of
  // the kind at the address.
  void RetryRefusedClears();
  void RetryRefusedClearsAt(kolt_e_bpkind kind, uint64_t address);
  // True while some wanted breakpoint of the kind is set at the address.
  bool Contains(kolt_e_bpkind kind, uint64_t address) const;

  // True while some breakpoint set through the list may still be on the target, wanted or kept
  // after a refused clear; false once the session ended.
  bool AnyOnTarget() const;

  // The session ends: every breakpoint is cleared, wanted or not; none is set or cleared through
  // the list afterwards.
  void ClearAll();
  bool IsClosed() const;

 private:
  struct Placed {
    kolt_e_bpkind kind;
    uint64_t address;
    // The debugger wants it on the target; false once a clear of it was refused.
    bool wanted;
  };

  // One clear through the call gate, outside the list's lock; the entry goes when it succeeds and
  // stays unwanted when refused. True when the breakpoint is off the target.
  bool ClearPlaced(uint32_t id, kolt_e_bpkind kind);
  // The ids of the refused clears (of the kind at the address when one is given).
  std::vector<uint32_t> RefusedClears(const kolt_e_bpkind* kind, uint64_t address) const;

  std::shared_ptr<KoltHelper> gate_;
  // Guards placed_ and closed_; a leaf of the lock order, never held across a call to the target.
  mutable std::mutex mutex_;
  std::map<uint32_t, Placed> placed_;
  bool closed_ = false;
};
