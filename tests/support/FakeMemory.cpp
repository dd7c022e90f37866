/*
 * Keeps 4 KiB pages in a map keyed by page number and moves data byte by byte through the two
 * ByteAt overloads, so a range may cross page borders without special handling. The mutable
 * overload creates a missing page, while the const one reports 0 and leaves the map unchanged.
 */
#include "tests/support/FakeMemory.h"

#include <cstddef>

uint8_t* FakeMemory::ByteAt(uint64_t address) {
  std::vector<uint8_t>& page = pages_[address / kPageSize];
  if (page.empty()) {
    page.resize(kPageSize, 0);
  }
  return &page[address % kPageSize];
}

uint8_t FakeMemory::ByteAt(uint64_t address) const {
  const auto page = pages_.find(address / kPageSize);
  return page == pages_.end() ? 0 : page->second[address % kPageSize];
}

void FakeMemory::Write(uint64_t address, const std::vector<uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    *ByteAt(address + i) = bytes[i];
  }
}

void FakeMemory::WriteValue(uint64_t address, uint64_t value, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) {
    *ByteAt(address + i) = static_cast<uint8_t>(value >> (8 * i));
  }
}

std::vector<uint8_t> FakeMemory::Read(uint64_t address, uint64_t size) const {
  std::vector<uint8_t> result(size, 0);
  for (uint64_t i = 0; i < size; ++i) {
    result[i] = ByteAt(address + i);
  }
  return result;
}

uint64_t FakeMemory::ReadValue(uint64_t address, uint32_t size) const {
  uint64_t value = 0;
  for (uint32_t i = size; i > 0; --i) {
    // The highest byte goes in first: bytes 34 12 in memory give 0x12, then 0x1234.
    value = (value << 8) | ByteAt(address + i - 1);
  }
  return value;
}
