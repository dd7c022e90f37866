/*
 * Keeps bytes in a map from page number to page and splits each transfer at page boundaries, so a
 * range may cross pages that are not neighbours in host memory.
 */
#include "sim/model/PhysicalMemory.h"

#include <algorithm>
#include <cstring>

namespace vesksim {

bool PhysicalMemory::Read(uint64_t address, uint8_t* out, uint64_t size) const {
  for (uint64_t done = 0; done < size;) {
    const uint64_t at = address + done;
    const uint64_t inPage = at % kPageSize;
    // Sixteen bytes at 0x1FF8 become 8 from page 1 and 8 from page 2.
    const uint64_t n = std::min(size - done, kPageSize - inPage);
    auto page = pages_.find(at / kPageSize);
    if (page != pages_.end()) {
      std::memcpy(out + done, page->second.data() + inPage, n);
    } else if (fill) {
      std::memset(out + done, *fill, n);
    } else {
      // Pages before the gap are already copied to out.
      return false;
    }
    done += n;
  }
  return true;
}

bool PhysicalMemory::Write(uint64_t address, const uint8_t* data, uint64_t size) {
  if (!fill) {
    // Checks every page before Poke, so a refused write changes nothing.
    for (uint64_t at = address - address % kPageSize; at < address + size; at += kPageSize) {
      if (!IsMapped(at)) return false;
    }
  }
  Poke(address, data, size);
  return true;
}

void PhysicalMemory::Map(uint64_t address, uint64_t size) {
  // At address 0, the last-byte sum below would wrap to the top of the address space.
  if (size == 0) return;
  for (uint64_t page = address / kPageSize; page <= (address + size - 1) / kPageSize; ++page) {
    if (pages_.count(page) == 0) {
      Page& created = pages_[page];
      created.fill(fill.value_or(0));
    }
  }
}

void PhysicalMemory::Poke(uint64_t address, const uint8_t* data, uint64_t size) {
  Map(address, size);
  for (uint64_t done = 0; done < size;) {
    const uint64_t at = address + done;
    const uint64_t inPage = at % kPageSize;
    const uint64_t n = std::min(size - done, kPageSize - inPage);
    std::memcpy(pages_[at / kPageSize].data() + inPage, data + done, n);
    done += n;
  }
}

}  // namespace vesksim
