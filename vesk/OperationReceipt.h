#pragma once

#include <cstdint>
#include <memory>

#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

// Library service 14: waits for, reads the values of and destroys operation receipts. Every
// refused call throws KOLTStdException (the library's message as detail).
class OperationReceipt : public VESKServiceWrapper<Service_OperationReceipt, OperationReceipt> {
 public:
  explicit OperationReceipt(std::shared_ptr<IVESKApi> veskApiAccess);

  void Destroy(std::uint64_t receipt) const;
  void DestroyMany(const std::uint64_t* tokens, std::uint32_t numTokens) const;
  // Waits until the operation behind the receipt has completed (operations without a value).
  void Flush(std::uint64_t receipt) const;

  void GetValueAsUInt64(std::uint64_t rcpt, std::uint64_t* value) const;
  void GetValueAsUInt32(std::uint64_t rcpt, std::uint32_t* value) const;
  void GetValueAsUInt16(std::uint64_t rcpt, std::uint16_t* value) const;
  void GetValueAsUInt8(std::uint64_t rcpt, std::uint8_t* value) const;
  // Copies at most maxByteCount bytes of the result and reports how many it delivered.
  void GetValueAsRawBytes(std::uint64_t rcpt, std::uint8_t* bytes, std::uint32_t maxByteCount,
                          std::uint32_t* byteCount) const;
};

}  // namespace KOLTVESK
