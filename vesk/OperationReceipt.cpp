/*
 * Forwards receipt operations to the library's receipt service and hands each returned status to
 * CheckCall, with the method name and call text that identify a failure. The object keeps no
 * record of receipts: handles belong to the callers, mostly through ReceiptWrapper or
 * ReceiptBatch. A receipt is used in a fixed order: an operation writes it, its value is read or
 * Flush waits for it, and then it is destroyed once.
 */
#include "vesk/OperationReceipt.h"

namespace KOLTVESK {

OperationReceipt::OperationReceipt(std::shared_ptr<IVESKApi> veskApiAccess)
    : VESKServiceWrapper(VESK_SERVICE_OPERATIONRECEIPT, std::move(veskApiAccess)) {}

void OperationReceipt::Destroy(std::uint64_t receipt) const {
  CheckCall(InnerPtr()->Destroy(receipt), "KOLTVESK::OperationReceipt::Destroy",
            "InnerPtr()->Destroy(receipt)");
}

// Releases a whole batch with one library call. ReceiptBatch passes either its full token array
// or, after an early exit, just the nonzero tokens.
void OperationReceipt::DestroyMany(const std::uint64_t* tokens, std::uint32_t numTokens) const {
  CheckCall(InnerPtr()->DestroyMany(tokens, numTokens), "KOLTVESK::OperationReceipt::DestroyMany",
            "InnerPtr()->DestroyMany(tokens, numTokens)");
}

// Used by the memory, port and platform writes, which have no value whose retrieval would do the
// waiting.
void OperationReceipt::Flush(std::uint64_t receipt) const {
  CheckCall(InnerPtr()->Flush(receipt), "KOLTVESK::OperationReceipt::Flush",
            "InnerPtr()->Flush(receipt)");
}

// The getters differ in the width they ask for, which the caller must match to the operation:
// registers and MSRs use 64 bits, CPUID 32, and ports their own size.
void OperationReceipt::GetValueAsUInt64(std::uint64_t rcpt, std::uint64_t* value) const {
  CheckCall(InnerPtr()->GetValueAsUInt64(rcpt, value),
            "KOLTVESK::OperationReceipt::GetValueAsUInt64",
            "InnerPtr()->GetValueAsUInt64(rcpt, value)");
}

void OperationReceipt::GetValueAsUInt32(std::uint64_t rcpt, std::uint32_t* value) const {
  CheckCall(InnerPtr()->GetValueAsUInt32(rcpt, value),
            "KOLTVESK::OperationReceipt::GetValueAsUInt32",
            "InnerPtr()->GetValueAsUInt32(rcpt, value)");
}

void OperationReceipt::GetValueAsUInt16(std::uint64_t rcpt, std::uint16_t* value) const {
  CheckCall(InnerPtr()->GetValueAsUInt16(rcpt, value),
            "KOLTVESK::OperationReceipt::GetValueAsUInt16",
            "InnerPtr()->GetValueAsUInt16(rcpt, value)");
}

void OperationReceipt::GetValueAsUInt8(std::uint64_t rcpt, std::uint8_t* value) const {
  CheckCall(InnerPtr()->GetValueAsUInt8(rcpt, value), "KOLTVESK::OperationReceipt::GetValueAsUInt8",
            "InnerPtr()->GetValueAsUInt8(rcpt, value)");
}

// A short delivery isn't an error here; the caller has to compare *byteCount with what it needs,
// as MemoryService::ReadMemory does.
void OperationReceipt::GetValueAsRawBytes(std::uint64_t rcpt, std::uint8_t* bytes,
                                          std::uint32_t maxByteCount,
                                          std::uint32_t* byteCount) const {
  CheckCall(InnerPtr()->GetValueAsRawBytes(rcpt, bytes, maxByteCount, byteCount),
            "KOLTVESK::OperationReceipt::GetValueAsRawBytes",
            "InnerPtr()->GetValueAsRawBytes(rcpt, bytes, maxByteCount, byteCount)");
}

}  // namespace KOLTVESK
