/*
 * Looks up live objects by id or by a caller's record, whose size and magic must match before its
 * id is used.
 */
#include "sim/objects/BitDataStore.h"

namespace vesksim {

uint64_t BitDataObject::AsU64() const {
  uint64_t value = 0;
  // Bytes past the eighth are ignored; {0x34, 0x12} gives 0x1234.
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

const BitDataObject* BitDataStore::Find(uint64_t id) const {
  auto found = live_.find(id);
  return found == live_.end() ? nullptr : &found->second;
}

const BitDataObject* BitDataStore::Find(const VESK_BitData* record) const {
  if (record == nullptr || record->size != sizeof(VESK_BitData) || record->magic != kBitDataMagic) {
    return nullptr;
  }
  return Find(record->object);
}

}  // namespace vesksim
