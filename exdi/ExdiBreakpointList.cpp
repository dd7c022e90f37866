#include "exdi/ExdiBreakpointList.h"

#include <utility>

#include "exdi/KoltHelper.h"

ExdiBreakpointList::ExdiBreakpointList(std::shared_ptr<KoltHelper> gate) : gate_(std::move(gate)) {}

void ExdiBreakpointList::Add(kolt_e_bpkind kind, uint64_t address, uint32_t id) {
  std::lock_guard guard(mutex_);
  placed_[id] = Placed{kind, address, true};
}

bool ExdiBreakpointList::Clear(uint32_t id) {
  kolt_e_bpkind kind{};
  {
    std::lock_guard guard(mutex_);
    const auto found = placed_.find(id);
    if (closed_ || found == placed_.end()) {
      return true;
    }
    kind = found->second.kind;
  }
  return ClearPlaced(id, kind);
}

bool ExdiBreakpointList::KeepAgain(uint32_t id) {
  std::lock_guard guard(mutex_);
  const auto found = placed_.find(id);
  if (closed_ || found == placed_.end()) {
    return false;
  }
  found->second.wanted = true;
  return true;
}

void ExdiBreakpointList::RetryRefusedClears() {
  for (const uint32_t id : RefusedClears(nullptr, 0)) {
    Clear(id);
  }
}

void ExdiBreakpointList::RetryRefusedClearsAt(kolt_e_bpkind kind, uint64_t address) {
  for (const uint32_t id : RefusedClears(&kind, address)) {
    Clear(id);
  }
}

bool ExdiBreakpointList::Contains(kolt_e_bpkind kind, uint64_t address) const {
  std::lock_guard guard(mutex_);
  for (const auto& [id, placed] : placed_) {
    if (placed.wanted && placed.kind == kind && placed.address == address) {
      return true;
    }
  }
  return false;
}

bool ExdiBreakpointList::AnyOnTarget() const {
  std::lock_guard guard(mutex_);
  return !closed_ && !placed_.empty();
}

void ExdiBreakpointList::ClearAll() {
  std::map<uint32_t, Placed> all;
  {
    std::lock_guard guard(mutex_);
    if (closed_) {
      return;
    }
    all = placed_;
  }
  for (const auto& [id, placed] : all) {
    ClearPlaced(id, placed.kind);
  }
  std::lock_guard guard(mutex_);
  closed_ = true;
}

bool ExdiBreakpointList::IsClosed() const {
  std::lock_guard guard(mutex_);
  return closed_;
}

bool ExdiBreakpointList::ClearPlaced(uint32_t id, kolt_e_bpkind kind) {
  const bool cleared = gate_->ExecuteKolt(&CKOLT::ClearBreakPoint, kind, id) == KOLT_OK;
  if (!cleared) {
    EXDI_LOG_AT(2) << "Failed to clear breakpoint " << std::hex << id
                   << " Error: " << gate_->GetLastErrorText();
  }
  std::lock_guard guard(mutex_);
  const auto found = placed_.find(id);
  if (found != placed_.end()) {
    if (cleared) {
      placed_.erase(found);
    } else {
      found->second.wanted = false;
    }
  }
  return cleared;
}

std::vector<uint32_t> ExdiBreakpointList::RefusedClears(const kolt_e_bpkind* kind,
                                                        uint64_t address) const {
  std::vector<uint32_t> ids;
  std::lock_guard guard(mutex_);
  for (const auto& [id, placed] : placed_) {
    if (!placed.wanted &&
        (kind == nullptr || (placed.kind == *kind && placed.address == address))) {
      ids.push_back(id);
    }
  }
  return ids;
}
