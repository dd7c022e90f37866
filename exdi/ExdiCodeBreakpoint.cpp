/*
 * Sets one linear code breakpoint on the target and reports it back to the debugger. Init fills
 * the base class's description, tests it against the list, then hands it to SetOnTarget up to
 * twice. GetAttributes answers from that same description, so its values mean something only after
 * Init has succeeded.
 */
#include "exdi/ExdiCodeBreakpoint.h"

#include <utility>

#include "exdi/KoltHelper.h"

HRESULT ExdiCodeBreakpoint::Init(std::shared_ptr<KoltHelper> gate,
                                 std::shared_ptr<ExdiBreakpointList> list, ADDRESS_TYPE address,
                                 CBP_KIND kind, DWORD totalBypassCount) {
  TakeShares(std::move(gate), std::move(list));
  // The kind is checked but not carried on: a request for cbptSW can end up reported as cbptHW.
  if (kind != cbptHW && kind != cbptSW) {
    return E_FAIL;
  }
  description_.BpKind = KOLT_BP_CODE;
  description_.address.kind = KOLT_ADDR_LINEAR;
  description_.address.offset = address;
  if (IsDuplicate()) {
    return EXDI_E_BREAKPOINT_EXISTS;
  }
  // Hardware first whatever was asked: it needs no change to the target's code.
  kolt_s_task task{};
  description_.flags = KOLT_BPFLAG_HARDWARE;
  // Both attempts share the description and differ only in its flags, so the flag left by the
  // successful one is what GetAttributes turns into the kind.
  if (!SetOnTarget(&task)) {
    description_.flags = KOLT_BPFLAG_SOFTWARE;
    if (!SetOnTarget(&task)) {
      return E_FAIL;
    }
  }
  KeepBypassCount(totalBypassCount);
  return S_OK;
}

void* ExdiCodeBreakpoint::InterfaceFor(REFIID iid) noexcept {
  return ExdiBreakpointBase::InterfaceFor(iid, IID_IeXdiCodeBreakpoint3, IID_IeXdiCodeBreakpoint);
}

STDMETHODIMP ExdiCodeBreakpoint::GetAttributes(PADDRESS_TYPE pAddress, PCBP_KIND pcbpk,
                                               PMEM_TYPE pmt, DWORD* pdwExecMode,
                                               DWORD* pdwTotalBypassCount,
                                               DWORD* pdwBypassedOccurences,
                                               BOOL* pfEnabled) noexcept {
  // Every pointer is tested before the first store, so E_POINTER means no output was written.
  if (pAddress == nullptr || pcbpk == nullptr || pmt == nullptr || pdwExecMode == nullptr ||
      pdwTotalBypassCount == nullptr || pdwBypassedOccurences == nullptr || pfEnabled == nullptr) {
    return E_POINTER;
  }
  *pAddress = description_.address.offset;
  *pcbpk = description_.flags == KOLT_BPFLAG_HARDWARE ? cbptHW : cbptSW;
  *pmt = mtVirtual;
  *pdwExecMode = 0;
  *pdwTotalBypassCount = totalBypassCount_;
  *pdwBypassedOccurences = BypassedOccurences();
  // The debugger's own enable state: a disabled breakpoint is one it removed, not one it lost.
  *pfEnabled = TRUE;
  return S_OK;
}
