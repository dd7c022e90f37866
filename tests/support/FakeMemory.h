// Sparse target memory for tests: bytes never written read as 0.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

class FakeMemory {
 public:
  void Write(uint64_t address, const std::vector<uint8_t>& bytes);
  // Little-endian values of `size` bytes (at most 8).
  void WriteValue(uint64_t address, uint64_t value, uint32_t size);
  void WriteU32(uint64_t address, uint32_t value) { WriteValue(address, value, 4); }
  void WriteU64(uint64_t address, uint64_t value) { WriteValue(address, value, 8); }

  std::vector<uint8_t> Read(uint64_t address, uint64_t size) const;
  uint64_t ReadValue(uint64_t address, uint32_t size) const;
  uint64_t ReadU64(uint64_t address) const { return ReadValue(address, 8); }

 private:
  static constexpr uint64_t kPageSize = 0x1000;
  uint8_t* ByteAt(uint64_t address);
  uint8_t ByteAt(uint64_t address) const;

  std::map<uint64_t, std::vector<uint8_t>> pages_;  // by page number; made when first written
};
