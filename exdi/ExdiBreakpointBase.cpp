#include "exdi/ExdiBreakpointBase.h"

#include <utility>

#include "exdi/ExdiBreakpointList.h"
#include "exdi/KoltHelper.h"

namespace {

// Where a description puts the breakpoint: the code address or the data address.
uint64_t TargetAddress(const kolt_s_bpdesc& description) {
  return description.BpKind == KOLT_BP_DATA ? description.dataAddress.offset
                                            : description.address.offset;
}

}  // namespace

ExdiBreakpointState::~ExdiBreakpointState() = default;

void ExdiBreakpointState::TakeShares(std::shared_ptr<KoltHelper> gate,
                                     std::shared_ptr<ExdiBreakpointList> list) {
  gate_ = std::move(gate);
  list_ = std::move(list);
}

HRESULT ExdiBreakpointState::ChangeState(BOOL enabled, BOOL resetBypassedOccurences) {
  if (resetBypassedOccurences) {
    bypassBase_ = totalBypassCount_;
  }
  if (!enabled) {
    return Remove();
  }
  if (setOnTarget_ != 0) {
    // Still there after a refused clear: wanted again, and not set a second time.
    if (list_->KeepAgain(breakpointId_)) {
      return S_OK;
    }
    // Cleared meanwhile by a later try.
    Forget();
  }
  // The flags of the last attempt stand: a code breakpoint that had to be software stays so.
  return SetOnTarget(nullptr) ? S_OK : E_FAIL;
}

HRESULT ExdiBreakpointState::Remove() {
  if (breakpointId_ == 0) {
    return S_OK;
  }
  if (!list_->Clear(breakpointId_)) {
    return E_FAIL;
  }
  Forget();
  return S_OK;
}

void ExdiBreakpointState::Forget() {
  breakpointId_ = 0;
  setOnTarget_ = 0;
}

bool ExdiBreakpointState::IsDuplicate() {
  list_->RetryRefusedClearsAt(description_.BpKind, TargetAddress(description_));
  return list_->Contains(description_.BpKind, TargetAddress(description_));
}

bool ExdiBreakpointState::SetOnTarget(kolt_s_task* task) {
  // The session is over: the server cleared what it set and nothing may be set after it.
  if (list_->IsClosed()) {
    return false;
  }
  if (gate_->ExecuteKolt(&CKOLT::SetBreakPoint, &description_, task, uint32_t{0}, &breakpointId_,
                         &setResult_) != KOLT_OK) {
    // A refused set may still have written an id; the breakpoint is not on the target, and a
    // later removal must not clear that id.
    breakpointId_ = 0;
    return false;
  }
  setOnTarget_ = 1;
  list_->Add(description_.BpKind, TargetAddress(description_), breakpointId_);
  return true;
}

void ExdiBreakpointState::KeepBypassCount(DWORD totalBypassCount) {
  totalBypassCount_ = totalBypassCount;
  bypassBase_ = totalBypassCount;
}
