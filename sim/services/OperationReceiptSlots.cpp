// OperationReceipt service (14): waiting for operations and reading their results.
#include <algorithm>
#include <cstring>

#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/Receipting.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_OPERATIONRECEIPT;

VESK_ERROR Destroy(VESK_RECEIPT receipt) {
  CallFrame call(kService, 1);
  call.Args({receipt});
  if (call.Begin()) return call.Result();
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  if (!sim.state.receipts.Remove(receipt)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "Destroy: unknown receipt");
  }
  // Wakes threads blocked in AwaitReceipt. One waiting on this handle looks it up again, finds
  // nothing and reports an unknown receipt; without the notification it could wait on.
  sim.stateChanged.notify_all();
  return call.Finish(0);
}

// Works through the whole list even when a token is unknown: for {5, 99, 6} with 99 unknown, 5 and
// 6 are still removed and the call returns VESK_E_INVALID_PARAMETER. An empty list succeeds, even
// with a null pointer.
VESK_ERROR DestroyMany(const VESK_RECEIPT* tokens, VESK_UINT32 numTokens) {
  CallFrame call(kService, 2);
  call.Pointer(tokens).Args({numTokens});
  if (call.Begin()) return call.Result();
  if (tokens == nullptr && numTokens != 0) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "DestroyMany: null tokens");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  bool allKnown = true;
  // The &= operator does not short-circuit, so Remove still runs after an earlier token has
  // failed; && would stop removing there.
  for (uint32_t i = 0; i < numTokens; ++i) allKnown &= sim.state.receipts.Remove(tokens[i]);
  sim.stateChanged.notify_all();
  return call.Finish(allKnown ? 0 : VESK_E_INVALID_PARAMETER,
                     allKnown ? "" : "DestroyMany: unknown receipt");
}

// Waits for the receipt and hands its result to `read` (stateMutex held).
template <typename Read>
VESK_ERROR WithResult(CallFrame& call, VESK_RECEIPT handle, Read read) {
  Simulator& sim = Simulator::Get();
  // A unique_lock is needed because AwaitReceipt gives the mutex up while it waits. It is held
  // again on return, and the receipt pointer may be used only as long as it stays held.
  std::unique_lock lock(sim.stateMutex);
  Receipt* receipt = AwaitReceipt(sim, lock, handle);
  if (receipt == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "unknown receipt");
  // A failure stored in the receipt comes out here, as the result of the call that reads it. The
  // reader is then not run, so the caller's outputs stay unwritten.
  if (receipt->error != 0) {
    return call.FailWith(receipt->error, receipt->message, receipt->nullMessage);
  }
  read(*receipt);
  return call.Finish(0);
}

// The empty reader makes this a pure wait that reports the stored error, if there is one. The
// receipt stays in the store and can still be read afterwards.
VESK_ERROR Flush(VESK_RECEIPT receipt) {
  CallFrame call(kService, 3);
  call.Args({receipt});
  if (call.Begin()) return call.Result();
  return WithResult(call, receipt, [](const Receipt&) {});
}

// One body serves slots 8 to 11, one for each result width. The stored 64-bit value is cut to T:
// 0x12345678 read as VESK_UINT16 gives 0x5678.
template <typename T, uint32_t Slot>
VESK_ERROR GetValue(VESK_RECEIPT receipt, T* value) {
  CallFrame call(kService, Slot);
  call.Args({receipt}).Pointer(value);
  if (call.Begin()) return call.Result();
  if (value == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null value");
  return WithResult(call, receipt, [value](const Receipt& r) { *value = static_cast<T>(r.value); });
}

VESK_ERROR GetValueAsRawBytes(VESK_RECEIPT receipt, VESK_UINT8* bytes, VESK_UINT32 maxByteCount,
                              VESK_UINT32* byteCount) {
  CallFrame call(kService, 12);
  call.Args({receipt}).Pointer(bytes).Args({maxByteCount}).Pointer(byteCount);
  if (call.Begin()) return call.Result();
  // A null buffer is allowed when maxByteCount is 0; byteCount then comes back as 0, not as the
  // size that would be needed.
  if (byteCount == nullptr || (bytes == nullptr && maxByteCount != 0)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "GetValueAsRawBytes: null output");
  }
  const auto cap = call.OutputOverride();
  return WithResult(call, receipt, [&](const Receipt& r) {
    uint64_t n = std::min<uint64_t>(r.bytes.size(), maxByteCount);
    // The override can only lower the count. With 16 bytes stored and room for 8, a cap of 3
    // copies 3 bytes and a cap of 20 leaves 8.
    if (cap) n = std::min<uint64_t>(n, *cap);
    // With n at 0 the buffer may be null, and memcpy must not be given a null pointer even for no
    // bytes.
    if (n != 0) std::memcpy(bytes, r.bytes.data(), n);
    *byteCount = static_cast<VESK_UINT32>(n);
  });
}

}  // namespace

// The number in each GetValue instance must equal its position in this list, since the template
// passes it to CallFrame as the slot.
const Service_OperationReceipt kOperationReceiptTable = {
    VESKSIM_STUB(kService, Service_OperationReceipt, reserved0, 0),
    VESKSIM_SLOT(Destroy),
    VESKSIM_SLOT(DestroyMany),
    VESKSIM_SLOT(Flush),
    VESKSIM_STUB(kService, Service_OperationReceipt, reserved4, 4),
    VESKSIM_STUB(kService, Service_OperationReceipt, reserved5, 5),
    VESKSIM_STUB(kService, Service_OperationReceipt, reserved6, 6),
    VESKSIM_STUB(kService, Service_OperationReceipt, reserved7, 7),
    VESKSIM_SLOT(GetValue<VESK_UINT64, 8>),
    VESKSIM_SLOT(GetValue<VESK_UINT32, 9>),
    VESKSIM_SLOT(GetValue<VESK_UINT16, 10>),
    VESKSIM_SLOT(GetValue<VESK_UINT8, 11>),
    VESKSIM_SLOT(GetValueAsRawBytes),
};

}  // namespace vesksim
