#pragma once

#include <cstdint>
#include <memory>

#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

// Library service 1: builds the bit-data objects that carry values written to the target, and
// destroys them. Every refused call throws KOLTStdException (the library's message as detail).
class BitDataService : public VESKServiceWrapper<Service_BitData, BitDataService> {
 public:
  // Every record handed to the library has this size (its first u32).
  static constexpr std::uint32_t kRecordSize = 16;

  explicit BitDataService(std::shared_ptr<IVESKApi> veskApiAccess);

  // Prepares an all-zero array of records before each of them is created.
  void InitBitDataArray(VESK_BitData* bitData, std::uint32_t numBitData, std::uint32_t size) const;
  // A value of bitSize bits holding initialValue.
  void Create(VESK_BitData* bitData, std::uint32_t bitSize, std::uint64_t initialValue) const;
  // A value of bitSize bits made from numValues bytes.
  void CreateFromRawBits(VESK_BitData* bitData, std::uint32_t bitSize, const std::uint8_t* values,
                         std::uint32_t numValues) const;
  void Destroy(VESK_BitData* bitData) const;
  void DestroyManyBitData(VESK_BitData* items, std::uint32_t numItems) const;
};

}  // namespace KOLTVESK
