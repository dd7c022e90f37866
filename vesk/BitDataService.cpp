/*
 * Forwards each operation to the bit-data service table of the library and turns a refusal into an
 * exception. InnerPtr supplies the table, fetching it on first use, and CheckCall gets the result
 * together with the method name and call text for the log.
 */
#include "vesk/BitDataService.h"

namespace KOLTVESK {

// Only names the service and passes on the API access; the library is not asked for the table
// until a method needs it.
BitDataService::BitDataService(std::shared_ptr<IVESKApi> veskApiAccess)
    : VESKServiceWrapper(VESK_SERVICE_BITDATA, std::move(veskApiAccess)) {}

void BitDataService::InitBitDataArray(VESK_BitData* bitData, std::uint32_t numBitData,
                                      std::uint32_t size) const {
  CheckCall(InnerPtr()->InitBitDataArray(bitData, numBitData, size),
            "KOLTVESK::BitDataService::InitBitDataArray",
            "InnerPtr()->InitBitDataArray(bitData, numBitData, size)");
}

void BitDataService::Create(VESK_BitData* bitData, std::uint32_t bitSize,
                            std::uint64_t initialValue) const {
  // The logged text has a space after the opening parenthesis that the call itself lacks. The
  // tests compare this text exactly, so the two strings must change together.
  CheckCall(InnerPtr()->Create(bitData, bitSize, initialValue), "KOLTVESK::BitDataService::Create",
            "InnerPtr()->Create( bitData, bitSize, initialValue)");
}

void BitDataService::CreateFromRawBits(VESK_BitData* bitData, std::uint32_t bitSize,
                                       const std::uint8_t* values, std::uint32_t numValues) const {
  CheckCall(InnerPtr()->CreateFromRawBits(bitData, bitSize, values, numValues),
            "KOLTVESK::BitDataService::CreateFromRawBits",
            "InnerPtr()->CreateFromRawBits(bitData, bitSize, values, numValues)");
}

void BitDataService::Destroy(VESK_BitData* bitData) const {
  CheckCall(InnerPtr()->Destroy(bitData), "KOLTVESK::BitDataService::Destroy",
            "InnerPtr()->Destroy(bitData)");
}

void BitDataService::DestroyManyBitData(VESK_BitData* items, std::uint32_t numItems) const {
  CheckCall(InnerPtr()->DestroyManyBitData(items, numItems),
            "KOLTVESK::BitDataService::DestroyManyBitData",
            "InnerPtr()->DestroyManyBitData(items, numItems)");
}

}  // namespace KOLTVESK
