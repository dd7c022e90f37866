// Which library address type stands for each kind of target-control address.
#pragma once

#include <cstdint>

#include "core/CKOLT.h"
#include "platform/vesk/VeskApi.h"

namespace KOLTVESK {

struct LibraryAddressKind {
  std::uint32_t libraryType;
  const char* name;  // as the log lines name the type
};

// False for a kind the library has no address type for.
inline bool FindLibraryAddressKind(std::uint32_t kind, LibraryAddressKind* out) {
  switch (kind) {
    case KOLT_ADDR_LINEAR:
      *out = {VESK_ADDRESS_LINEAR, "Linear"};
      return true;
    case KOLT_ADDR_SEGMENT_OFFSET:
      *out = {VESK_ADDRESS_TWO_FIELD_LOGICAL, "TwoFieldLogical"};
      return true;
    case KOLT_ADDR_PHYSICAL:
      *out = {VESK_ADDRESS_PHYSICAL, "Physical"};
      return true;
    default:
      return false;
  }
}

// The library's address record for a target-control address of that kind.
inline VESK_Address LibraryAddressOf(const s_KOLTaddr& address, const LibraryAddressKind& kind) {
  VESK_Address record{};
  record.size = sizeof(VESK_Address);
  record.segment = address.segment;
  record.offset = address.offset;
  record.type = kind.libraryType;
  return record;
}

}  // namespace KOLTVESK
