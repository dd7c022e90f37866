// Search, copy, compare and fill of target memory on top of this object's ReadMem and WriteMem.
// Sizes that would overflow the host buffers or never end a search are refused (code 1) before
// any memory is touched.
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"

namespace {

// Moves target memory through host buffers so that searching, copying, comparing and filling work
// on ordinary byte arrays. Each operation checks its arguments, sizes its buffers from them and
// then calls ReadMem or WriteMem. Search, copy and compare turn a failed transfer into an
// exception with their own code, 60, 59 or 58, while fill hands back the result of WriteMem.
// Search and compare report their finding through output parameters, so KOLT_OK as the return
// value says only that the operation ran.
constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

}  // namespace

kolt_e_ret CKOLTDefault::SearchMem(s_KOLTaddr* start, uint32_t length, const uint8_t* pattern,
                                   uint32_t patternSize, uint32_t* found, s_KOLTaddr* foundAt) {
  return RunFramed("CKOLTDefault::SearchMem", [&] {
    // A window of 4 x patternSize bytes, advanced by half of it, reads every byte once.
    if (start == nullptr || pattern == nullptr || found == nullptr || foundAt == nullptr ||
        patternSize == 0 || patternSize > kU32Max / 4) {
      // A zero pattern size would make the step zero and the loop endless. A size of 0x40000000
      // would wrap the window to 0.
      throw KOLTStdException(1);
    }
    // With a 2-byte pattern the step is 4 and the window 8. Offsets 0 to 3 are tested per pass,
    // and the comparison at 3 reaches byte 4, so a match across two halves is still seen whole.
    const uint32_t half = 2 * patternSize;
    const uint32_t window = 4 * patternSize;
    s_KOLTaddr readCursor = *start;
    uint64_t position = start->offset;
    const uint64_t end = start->offset + length;
    std::vector<uint8_t> buffer(window, 0);

    while (position < end) {
      // True only on the first pass, since each full pass moves position forward by half.
      if (position == start->offset) {
        if (ReadMem(&readCursor, buffer.data(), window) != KOLT_OK) {
          throw KOLTStdException(60, "unable to read buffer");
        }
        readCursor.offset = start->offset + window;
      } else {
        // The upper half holds bytes not yet tested as starting points, so it moves down before
        // new data replaces it.
        std::memmove(buffer.data(), buffer.data() + half, half);
        if (ReadMem(&readCursor, buffer.data() + half, half) != KOLT_OK) {
          throw KOLTStdException(60, "unable to read buffer");
        }
        readCursor.offset += half;
      }
      for (uint32_t i = 0; i < half; ++i) {
        if (position >= end) {
          break;
        }
        // Written as a subtraction because position + patternSize could itself wrap.
        if (position > std::numeric_limits<uint64_t>::max() - patternSize) {
          *found = 0;  // the pattern would pass the top of the address space
          return KOLT_OK;
        }
        if (std::memcmp(buffer.data() + i, pattern, patternSize) == 0) {
          *found = KOLT_OK;
          *foundAt = *start;
          // The other address fields come from the start address, so the result stays in the same
          // address form.
          foundAt->offset = position;
          return KOLT_OK;
        }
        ++position;
      }
    }
    *found = 0;
    return KOLT_OK;
  });
}

kolt_e_ret CKOLTDefault::CopyMem(s_KOLTaddr* destination, s_KOLTaddr* source, uint32_t length) {
  return RunFramed("CKOLTDefault::CopyMem", [&] {
    if (destination == nullptr || source == nullptr) {
      throw KOLTStdException(1);
    }
    // One read of the whole range before one write: overlapping ranges copy correctly.
    std::vector<uint8_t> buffer(length, 0);
    // A failed read throws before the destination has been touched.
    if (ReadMem(source, buffer.data(), length) != KOLT_OK) {
      throw KOLTStdException(59, "unable to read buffer");
    }
    if (WriteMem(destination, buffer.data(), length) != KOLT_OK) {
      throw KOLTStdException(59, "unable to write buffer");
    }
    return KOLT_OK;
  });
}

// The difference is a byte index from the start of both ranges: 10 20 30 against 10 21 30 gives
// equal 0 and index 1. Equal ranges, including empty ones, leave firstDifference unwritten.
kolt_e_ret CKOLTDefault::CompareMem(s_KOLTaddr* first, s_KOLTaddr* second, uint32_t length,
                                    uint32_t /*notRead*/, uint32_t* equal,
                                    uint32_t* firstDifference) {
  return RunFramed("CKOLTDefault::CompareMem", [&] {
    if (first == nullptr || second == nullptr || equal == nullptr || firstDifference == nullptr) {
      throw KOLTStdException(1);
    }
    std::vector<uint8_t> firstBytes(length, 0);
    std::vector<uint8_t> secondBytes(length, 0);
    if (ReadMem(first, firstBytes.data(), length) != KOLT_OK) {
      throw KOLTStdException(58, "unable to read first range");
    }
    if (ReadMem(second, secondBytes.data(), length) != KOLT_OK) {
      throw KOLTStdException(58, "unable to read second range");
    }
    for (uint32_t i = 0; i < length; ++i) {
      if (firstBytes[i] != secondBytes[i]) {
        *equal = 0;
        *firstDifference = i;
        return KOLT_OK;
      }
    }
    *equal = KOLT_OK;
    return KOLT_OK;
  });
}

kolt_e_ret CKOLTDefault::FillMem(s_KOLTaddr* address, uint32_t count, const void* pattern,
                                 uint32_t patternSize) {
  return RunFramed("CKOLTDefault::FillMem", [&] {
    if (address == nullptr || (pattern == nullptr && patternSize != 0) ||
        (patternSize != 0 && count > kU32Max / patternSize)) {
      // The division tests the product without computing it: a count and a size of 0x10000 each
      // would wrap to 0 and are refused. A null pattern is accepted only with size 0.
      throw KOLTStdException(1);
    }
    const uint32_t total = count * patternSize;
    std::vector<uint8_t> buffer(total, 0);
    // The size test ends the loop at once for an empty pattern, so memcpy is not given a null
    // source. A count of 3 with pattern AB CD fills 6 bytes: AB CD AB CD AB CD.
    for (uint32_t i = 0; i < count && patternSize != 0; ++i) {
      std::memcpy(buffer.data() + static_cast<size_t>(i) * patternSize, pattern, patternSize);
    }
    return WriteMem(address, buffer.data(), total);
  });
}
