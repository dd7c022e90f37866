#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/vesk/VeskApi.h"

namespace vesksim {

// "BDAT": marks a bit-data record the simulator filled.
inline constexpr uint32_t kBitDataMagic = 0x42444154u;

struct BitDataObject {
  uint32_t bitSize = 0;
  std::vector<uint8_t> bytes;  // little-endian, (bitSize + 7) / 8 bytes

  uint64_t AsU64() const;
};

// Live bit-data objects by id (guarded by Simulator::stateMutex).
class BitDataStore {
 public:
  void Add(uint64_t id, BitDataObject object) { live_[id] = std::move(object); }
  const BitDataObject* Find(uint64_t id) const;
  // The object a record names, or nullptr for a record that names none.
  const BitDataObject* Find(const VESK_BitData* record) const;
  bool Remove(uint64_t id) { return live_.erase(id) != 0; }
  size_t Count() const { return live_.size(); }

 private:
  std::map<uint64_t, BitDataObject> live_;
};

}  // namespace vesksim
