/*
 * Sets one data breakpoint on the target and reports it back in the debugger's own terms. Init
 * translates the access kind and width into the description, tests for a duplicate and sets the
 * breakpoint once, with no second attempt of another kind. GetAttributes translates back, taking
 * the address and access from the description and the width and address space from the object's
 * own fields.
 */
#include "exdi/ExdiDataBreakpoint.h"

#include <utility>

#include "exdi/KoltHelper.h"

namespace {

// kolt_s_bpdesc::accessMode values.
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWrite = 2;
// Numerically the two others combined: 1 | 2 = 3.
constexpr uint32_t kAccessReadWrite = 3;
// The word after the data address in every data breakpoint description.
constexpr uint32_t kDataAddressWord = 2;

}  // namespace

HRESULT ExdiDataBreakpoint::Init(std::shared_ptr<KoltHelper> gate,
                                 std::shared_ptr<ExdiBreakpointList> list, ADDRESS_TYPE address,
                                 BYTE accessWidth, MEM_TYPE memoryType, BYTE addressSpace,
                                 DATA_ACCESS_TYPE access, DWORD totalBypassCount) {
  // Tested before the shares are taken, so a refused memory type leaves the object as it was.
  if (memoryType != mtVirtual) {
    return E_INVALIDARG;
  }
  TakeShares(std::move(gate), std::move(list));
  uint32_t accessMode = 0;
  switch (access) {
    case daWrite:
      accessMode = kAccessWrite;
      break;
    case daRead:
      accessMode = kAccessRead;
      break;
    case daBoth:
      accessMode = kAccessReadWrite;
      break;
    // An unknown access kind leaves before the description is touched.
    default:
      return E_FAIL;
  }
  description_.BpKind = KOLT_BP_DATA;
  // Only the offset of a data address is read further down.
  description_.dataAddress.kind = KOLT_ADDR_PHYSICAL;
  description_.dataAddress.offset = address;
  description_.dataAddressWord = kDataAddressWord;
  // The debugger counts the width in bits, the target-control object in bytes.
  description_.dataSize = accessWidth >> 3;
  description_.accessMode = accessMode;
  // Kept beside dataSize because the shift loses the low three bits: 32 becomes 4 bytes and could
  // be turned back, but 12 would become 1.
  accessWidth_ = accessWidth;
  addressSpace_ = addressSpace;
  // Needs the description filled in, and comes before SetOnTarget so that a duplicate never
  // reaches the target.
  if (IsDuplicate()) {
    return EXDI_E_BREAKPOINT_EXISTS;
  }
  kolt_s_task task{};
  if (!SetOnTarget(&task)) {
    return E_FAIL;
  }
  KeepBypassCount(totalBypassCount);
  return S_OK;
}

void* ExdiDataBreakpoint::InterfaceFor(REFIID iid) noexcept {
  return ExdiBreakpointBase::InterfaceFor(iid, IID_IeXdiDataBreakpoint3, IID_IeXdiDataBreakpoint);
}

STDMETHODIMP ExdiDataBreakpoint::GetAttributes(
    PADDRESS_TYPE pAddress, PADDRESS_TYPE pAddressMask, DWORD* pdwData, DWORD* pdwDataMask,
    BYTE* pbAccessWidth, PMEM_TYPE pmt, BYTE* pbAddressSpace, PDATA_ACCESS_TYPE pda,
    DWORD* pdwTotalBypassCount, DWORD* pdwBypassedOccurences, BOOL* pfEnabled) noexcept {
  if (pAddress == nullptr || pAddressMask == nullptr || pdwData == nullptr ||
      pdwDataMask == nullptr || pbAccessWidth == nullptr || pmt == nullptr ||
      pbAddressSpace == nullptr || pdwTotalBypassCount == nullptr ||
      pdwBypassedOccurences == nullptr || pfEnabled == nullptr) {
    return E_POINTER;
  }
  *pAddress = description_.dataAddress.offset;
  *pAddressMask = ~ADDRESS_TYPE{0};
  *pdwData = 0xFFFFFFFF;
  *pdwDataMask = 0xFFFFFFFF;
  *pbAccessWidth = accessWidth_;
  *pmt = mtVirtual;
  *pbAddressSpace = addressSpace_;
  // The access kind is optional for the caller; when asked for, it is the kept one.
  if (pda != nullptr) {
    // Reverses the switch in Init. Only three values are ever stored there, so after a successful
    // Init the default branch stands for kAccessWrite.
    switch (description_.accessMode) {
      case kAccessRead:
        *pda = daRead;
        break;
      case kAccessReadWrite:
        *pda = daBoth;
        break;
      default:
        *pda = daWrite;
        break;
    }
  }
  *pdwTotalBypassCount = totalBypassCount_;
  *pdwBypassedOccurences = BypassedOccurences();
  *pfEnabled = TRUE;
  return S_OK;
}
