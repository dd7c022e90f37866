/*
 * Turns memory, port and address-conversion requests for one hardware thread into calls on the
 * library's memory service. Requests pass any size or type check first, then RequireHalted, and
 * only then reach the library, so a refused request leaves the target alone. Reads and writes are
 * asynchronous: the library hands back a receipt, held by a ReceiptWrapper, and the method gets
 * the value or waits through OperationReceipt before it returns. Address conversion needs no
 * receipt because its answer comes straight back in a record. Library statuses go through
 * CheckCall together with the method name and the text of the call.
 */
#include "vesk/MemoryService.h"

#include <cstring>
#include <limits>

#include "core/KOLTStdException.h"
#include "state/RequireHalted.h"
#include "vesk/BitDataWrapper.h"
#include "vesk/ReceiptWrapper.h"

namespace KOLTVESK {

namespace {

constexpr std::uint32_t kAddressRecordSize = sizeof(VESK_Address);
constexpr std::uint32_t kBitsPerByte = 8;

// The library takes the bit size of a write in 32 bits, and a read's byte count as the product
// of two u32: neither may wrap, or the library would be asked for a different size than meant.
constexpr std::uint32_t kMaxWriteBytes = std::numeric_limits<std::uint32_t>::max() / kBitsPerByte;
constexpr const char* kTooLarge = "The given number of bytes to read is too large";

}  // namespace

MemoryService::MemoryService(std::shared_ptr<IVESKApi> veskApiAccess,
                             std::shared_ptr<OperationReceipt> operationReceipt,
                             std::shared_ptr<BitDataService> bitDataService,
                             std::shared_ptr<StateManagerList> stateManagers)
    : VESKServiceWrapper(VESK_SERVICE_MEMORY, std::move(veskApiAccess)),
      _operationReceipt(std::move(operationReceipt)),
      _bitDataService(std::move(bitDataService)),
      _stateManagers(std::move(stateManagers)) {}

MemoryService::~MemoryService() = default;

// The product is formed in 64 bits so that it can't wrap before the comparison. 65535 elements of
// 65537 bytes make 4294967295 and pass; 65536 of 65536 make 4294967296, which would be 0 in 32
// bits, and throw. A zero count or size passes.
void MemoryService::RequireReadableSize(std::uint32_t elementCount, std::uint32_t elementSize) {
  if (std::uint64_t{elementCount} * elementSize > std::numeric_limits<std::uint32_t>::max()) {
    throw KOLTStdException(45, kTooLarge);
  }
}

void MemoryService::ReadMemory(std::uint32_t did, const VESK_Address* address,
                               std::uint32_t elementCount, std::uint32_t elementSize,
                               std::uint8_t* buffer) const {
  static constexpr const char* kMethod = "KOLTVESK::MemoryService::ReadMemory";
  RequireReadableSize(elementCount, elementSize);
  // The size is judged before the thread state, so an oversized read throws 45 even when the
  // thread is running.
  RequireHalted(_stateManagers, did);

  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(
      InnerPtr()->ReadMemoryWithAccessWidth(did, address, elementCount, elementSize, &rcpt.Handle),
      kMethod,
      "InnerPtr()->ReadMemoryWithAccessWidth( did, address, elementCount, elementSize, "
      "&rcpt.Handle)");

  // This multiplication can't wrap, since RequireReadableSize has already limited the product to
  // 32 bits.
  const std::uint32_t requested = elementCount * elementSize;
  std::uint32_t delivered = 0;
  // The requested size is also the capacity given for buffer, so the library is never told it may
  // deliver more than the caller asked for. A shorter delivery throws below, by which time buffer
  // may already hold the bytes that did arrive.
  _operationReceipt->GetValueAsRawBytes(rcpt.Handle, buffer, requested, &delivered);
  if (delivered != requested) {
    throw KOLTStdException(45, "bytes read did not match bytes requested");
  }
}

void MemoryService::WriteMemory(std::uint32_t did, const VESK_Address* address,
                                std::uint32_t byteCount, const std::uint8_t* data) const {
  static constexpr const char* kMethod = "KOLTVESK::MemoryService::WriteMemory";
  // The limit is 4294967295 / 8 = 536870911 bytes, or 4294967288 bits; one byte more would wrap
  // the bit count to 0. It also keeps the later cast of byteCount to a signed 32-bit value from
  // going negative.
  if (byteCount > kMaxWriteBytes) throw KOLTStdException(45, kTooLarge);
  RequireHalted(_stateManagers, did);

  ReceiptWrapper rcpt(_operationReceipt);
  // Declared after rcpt, so it leaves scope first and the receipt is destroyed last, on exceptions
  // too.
  BitDataWrapper bitData(_bitDataService);
  // The record's length is given in bits and the source's in bytes: 16 bytes of data become a
  // 128-bit value.
  _bitDataService->CreateFromRawBits(&bitData.Value, kBitsPerByte * byteCount, data, byteCount);
  CheckCall(InnerPtr()->WriteMemory(did, address, static_cast<std::int32_t>(byteCount),
                                    &bitData.Value, &rcpt.Handle),
            kMethod,
            "InnerPtr()->WriteMemory( did, address, static_cast<VESK_INT32>(byteCount), "
            "&bitData.Value, &rcpt.Handle)");
  // A write has no value to fetch, so this wait is what makes the method return only after the
  // operation has completed. It must come before rcpt leaves scope and destroys the receipt.
  _operationReceipt->Flush(rcpt.Handle);
}

void MemoryService::ReadIO(std::uint32_t did, std::uint32_t port, std::uint32_t portByteSize,
                           std::uint32_t* value) const {
  static constexpr const char* kMethod = "KOLTVESK::MemoryService::ReadIO";
  RequireHalted(_stateManagers, did);

  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->ReadIO(did, port, portByteSize, &rcpt.Handle), kMethod,
            "InnerPtr()->ReadIO(did, port, portByteSize, &rcpt.Handle)");

  // Only the port's own bytes of the caller's value change.
  switch (portByteSize) {
    case 1: {
      // A local of the port's width receives the value, and just that many bytes are copied over.
      // On a little-endian host a *value of 0xAABBCCDD becomes 0xAABBCC11 when the port delivers
      // 0x11.
      std::uint8_t byte = 0;
      _operationReceipt->GetValueAsUInt8(rcpt.Handle, &byte);
      std::memcpy(value, &byte, sizeof byte);
      break;
    }
    case 2: {
      std::uint16_t word = 0;
      _operationReceipt->GetValueAsUInt16(rcpt.Handle, &word);
      std::memcpy(value, &word, sizeof word);
      break;
    }
    case 4:
      _operationReceipt->GetValueAsUInt32(rcpt.Handle, value);
      break;
    // Other sizes end here with code 4, after the library has accepted the read; *value is
    // unchanged and rcpt still destroys the receipt.
    default:
      throw KOLTStdException(4);
  }
}

void MemoryService::WriteIO(std::uint32_t did, std::uint32_t port, std::uint32_t portByteSize,
                            std::uint32_t value) const {
  static constexpr const char* kMethod = "KOLTVESK::MemoryService::WriteIO";
  RequireHalted(_stateManagers, did);

  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->WriteIO(did, port, portByteSize, value, &rcpt.Handle), kMethod,
            "InnerPtr()->WriteIO( did, port, portByteSize, value, &rcpt.Handle)");
  // As in WriteMemory, the wait makes the port write complete before the caller continues.
  _operationReceipt->Flush(rcpt.Handle);
}

// Packs segment and offset into a two-field logical address, has the library translate it for this
// thread, and returns the offset field of the result. The destination type is checked before the
// thread state, so a type such as 2 throws 32 even on a running thread.
std::uint64_t MemoryService::ConvertFromLogicalAddress(std::uint32_t did, std::uint16_t segment,
                                                       std::uint64_t offset,
                                                       std::uint32_t destinationType) const {
  static constexpr const char* kMethod = "KOLTVESK::MemoryService::ConvertFromLogicalAddress";
  if (destinationType > 1) {
    throw KOLTStdException(32, "Logical address can only be converted to physical or linear");
  }
  VESK_Address inAddr{};
  // Both records carry their own byte size, and both start zeroed so that fields not set here are
  // 0.
  inAddr.size = kAddressRecordSize;
  inAddr.segment = segment;
  inAddr.offset = offset;
  inAddr.type = VESK_ADDRESS_TWO_FIELD_LOGICAL;
  VESK_Address outAddr{};
  outAddr.size = kAddressRecordSize;
  outAddr.type = destinationType;

  RequireHalted(_stateManagers, did);
  const std::uint32_t destType = destinationType;
  CheckCall(InnerPtr()->ConvertAddress(did, &inAddr, destType, &outAddr), kMethod,
            "InnerPtr()->ConvertAddress(did, &inAddr, destType, &outAddr)");
  // A linear or physical address is one number held in offset. A nonzero segment or reserved field
  // means the result can't be expressed by the returned value alone, so it throws 5 rather than
  // drop part of the answer.
  if (outAddr.reserved != 0 || outAddr.segment != 0) throw KOLTStdException(5);
  return outAddr.offset;
}

}  // namespace KOLTVESK
