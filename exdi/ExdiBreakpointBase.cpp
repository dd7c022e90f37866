#include "exdi/ExdiBreakpointBase.h"

#include "exdi/KoltHelper.h"

ExdiBreakpointState::~ExdiBreakpointState() = default;

HRESULT ExdiBreakpointState::ChangeState(BOOL enabled, BOOL resetBypassedOccurences) {
  if (resetBypassedOccurences) {
    bypassBase_ = totalBypassCount_;
  }
  if (!enabled) {
    return Remove();
  }
  if (setOnTarget_ != 0) {
    return S_OK;
  }
  // The flags of the last attempt stand: a code breakpoint that had to be software stays so.
  return SetOnTarget(nullptr) ? S_OK : E_FAIL;
}

HRESULT ExdiBreakpointState::Remove() {
  if (breakpointId_ == 0) {
    return S_OK;
  }
  const uint32_t id = breakpointId_;
  // Whatever the target answers, the object no longer claims the breakpoint, so a later enable
  // sets it anew.
  breakpointId_ = 0;
  setOnTarget_ = 0;
  gate_->ExecuteKolt(&CKOLT::ClearBreakPoint, description_.BpKind, id);
  return S_OK;
}

bool ExdiBreakpointState::IsListedAt(uint64_t address, s_KOLTaddr kolt_s_bpdesc::*addressField) {
  kolt_s_bplist* head = nullptr;
  if (gate_->ExecuteKolt(&CKOLT::InfoBreakPoint, &head) != KOLT_OK) {
    return false;
  }
  // The list belongs to the target-control object; it stays valid until its next listing.
  for (const kolt_s_bplist* entry = head; entry != nullptr; entry = entry->next) {
    if ((entry->desc.*addressField).offset == address) {
      return true;
    }
  }
  return false;
}

bool ExdiBreakpointState::SetOnTarget(kolt_s_task* task) {
  if (gate_->ExecuteKolt(&CKOLT::SetBreakPoint, &description_, task, uint32_t{0}, &breakpointId_,
                         &setResult_) != KOLT_OK) {
    // A refused set may still have written an id; the breakpoint is not on the target, and a
    // later removal must not clear that id.
    breakpointId_ = 0;
    return false;
  }
  setOnTarget_ = 1;
  return true;
}

void ExdiBreakpointState::KeepBypassCount(DWORD totalBypassCount) {
  totalBypassCount_ = totalBypassCount;
  bypassBase_ = totalBypassCount;
}
