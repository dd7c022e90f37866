#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace vesksim {

inline constexpr uint64_t kPageSize = 4096;

// Sparse physical memory in 4 KiB pages. Unmapped pages either fail or, with a fill byte set,
// read as that byte (and are created by writes).
class PhysicalMemory {
 public:
  bool IsMapped(uint64_t address) const { return pages_.count(address / kPageSize) != 0; }
  // false when a byte of the range is unmapped (and no fill byte is set).
  bool Read(uint64_t address, uint8_t* out, uint64_t size) const;
  bool Write(uint64_t address, const uint8_t* data, uint64_t size);
  // Control: writes and maps the pages as needed.
  void Poke(uint64_t address, const uint8_t* data, uint64_t size);
  void Map(uint64_t address, uint64_t size);
  std::optional<uint8_t> fill;
  size_t PageCount() const { return pages_.size(); }

 private:
  using Page = std::array<uint8_t, kPageSize>;
  std::map<uint64_t, Page> pages_;
};

}  // namespace vesksim
