#include "tests/support/FakeMemory.h"

#include <cstddef>

void FakeMemory::Write(uint64_t address, const std::vector<uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes_[address + i] = bytes[i];
  }
}

void FakeMemory::WriteValue(uint64_t address, uint64_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    bytes_[address + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::vector<uint8_t> FakeMemory::Read(uint64_t address, uint64_t size) const {
  std::vector<uint8_t> result(size, 0);
  for (uint64_t i = 0; i < size; ++i) {
    const auto at = bytes_.find(address + i);
    if (at != bytes_.end()) {
      result[i] = at->second;
    }
  }
  return result;
}

uint64_t FakeMemory::ReadValue(uint64_t address, uint32_t size) const {
  const std::vector<uint8_t> bytes = Read(address, size);
  uint64_t value = 0;
  for (uint32_t i = size; i > 0; --i) {
    value = (value << 8) | bytes[i - 1];
  }
  return value;
}
