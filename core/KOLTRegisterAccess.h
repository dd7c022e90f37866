// Small helpers of the x86 operations: one register or memory word through an access function.
#pragma once

#include <cstdint>

#include "core/CKOLT.h"
#include "core/KOLTAccessFunctions.h"

namespace kolt_x86 {

// Reads one register as the u64 in the first 8 bytes of its value.
inline kolt_e_ret ReadRegisterU64(const RegisterReader& readRegister, kolt_e_regid id,
                                  uint64_t& value) {
  kolt_u_regval raw{};
  const kolt_e_ret result = readRegister(id, &raw);
  value = raw.u64;
  return result;
}

// Writes one register as the u64 in the first 8 bytes of its value.
inline kolt_e_ret WriteRegisterU64(const RegisterWriter& writeRegister, kolt_e_regid id,
                                   uint64_t value) {
  kolt_u_regval raw{};
  raw.u64 = value;
  return writeRegister(id, &raw);
}

// An address record as creators make it: zero-filled, then the fields set.
inline s_KOLTaddr MakeAddress(uint32_t kind, uint64_t offset, uint16_t segment = 0) {
  s_KOLTaddr address{};
  address.kind = kind;
  address.offset = offset;
  address.segment = segment;
  return address;
}

// Assembles a little-endian value of `size` bytes (at most 8).
inline uint64_t LittleEndianValue(const uint8_t* bytes, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = size; i > 0; --i) {
    value = (value << 8) | bytes[i - 1];
  }
  return value;
}

}  // namespace kolt_x86
