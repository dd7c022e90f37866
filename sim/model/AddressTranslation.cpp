/*
 * Translates the target's addresses to physical ones from its registers and the tables in its
 * simulated memory, and copies data through them. ReadAt and WriteAt cut a range into pieces in
 * ForEachPage, and AddressToPhysical translates each piece by address type. A logical address
 * passes LogicalToLinear and then LinearToPhysical, which picks the paging mode from cr0, cr4 and
 * EFER. LogicalToLinear may itself call LinearToPhysical to find a descriptor. Nothing is cached,
 * so changed registers or tables count from the next translation, and the translators write their
 * output only on success.
 */
#include "sim/model/AddressTranslation.h"

#include <algorithm>

namespace vesksim {

namespace {

constexpr uint64_t kCr0Pe = 1;
constexpr uint64_t kCr0Pg = 1ull << 31;
constexpr uint64_t kCr4Pse = 1ull << 4;
constexpr uint64_t kCr4Pae = 1ull << 5;
constexpr uint64_t kEferLma = 1ull << 10;
constexpr uint64_t kPresent = 1;
constexpr uint64_t kLargePage = 1ull << 7;
constexpr uint64_t kAddressMask = 0x000FFFFFFFFFF000ull;

bool ReadEntry(const PhysicalMemory& memory, uint64_t address, unsigned size, uint64_t* entry) {
  uint8_t bytes[8] = {};
  if (!memory.Read(address, bytes, size)) return false;
  *entry = 0;
  // Entries are little-endian: the bytes 63 10 00 00 give 0x1063.
  for (unsigned i = 0; i < size; ++i) *entry |= uint64_t{bytes[i]} << (8 * i);
  return true;
}

uint64_t Efer(const SimThread& thread) {
  auto found = thread.msrs.find(kEferMsr);
  // An MSR that was never set reads as 0, which leaves long mode off.
  return found == thread.msrs.end() ? 0 : found->second;
}

// One level of a 64-bit-entry walk: the next table or the final page.
struct Level {
  unsigned shift;  // bits of the address below this level's index
  bool largeAllowed;
};

VESK_ERROR Walk64(const PhysicalMemory& memory, uint64_t table, uint64_t linear,
                  std::initializer_list<Level> levels, uint64_t* physical) {
  for (const Level& level : levels) {
    // Nine bits select one of 512 entries. In a four-level walk, linear 0x40201000 uses the
    // indices 0, 1, 1 and 1.
    const uint64_t index = (linear >> level.shift) & 0x1FF;
    uint64_t entry = 0;
    if (!ReadEntry(memory, table + index * 8, 8, &entry)) return VESK_E_INVALID_ADDRESS;
    if ((entry & kPresent) == 0) return VESK_E_INVALID_ADDRESS;
    if (level.largeAllowed && (entry & kLargePage)) {
      // The level's shift is also the page size: at shift 21 the mask is 0x1FFFFF, so linear
      // 0x2345678 keeps 0x145678 as its offset. Entry bits below the page size are flags here and
      // must not reach the address.
      const uint64_t pageMask = (uint64_t{1} << level.shift) - 1;
      *physical = (entry & kAddressMask & ~pageMask) | (linear & pageMask);
      return 0;
    }
    // The mask drops the flags in the low 12 bits and those from bit 52 up, such as no-execute.
    table = entry & kAddressMask;
  }
  *physical = table | (linear & 0xFFF);
  return 0;
}

}  // namespace

VESK_ERROR LinearToPhysical(const SimThread& thread, const PhysicalMemory& memory, uint64_t linear,
                            uint64_t* physical) {
  const uint64_t cr0 = thread.registers.Get("cr0");
  if ((cr0 & kCr0Pg) == 0) {
    *physical = linear;
    return 0;
  }
  const uint64_t cr3 = thread.registers.Get("cr3");
  const uint64_t cr4 = thread.registers.Get("cr4");
  // Must come before the PAE test: long mode runs with cr4.PAE set as well, and its four-level
  // tables would otherwise be walked as PAE ones.
  if (Efer(thread) & kEferLma) {
    return Walk64(memory, cr3 & kAddressMask, linear,
                  {{39, false}, {30, true}, {21, true}, {12, false}}, physical);
  }
  if (cr4 & kCr4Pae) {
    // The top two of 32 address bits pick one of four entries, so 0xC0000000 uses entry 3. This
    // table is aligned to 32 bytes, not to a page, hence the different cr3 mask.
    const uint64_t index = (linear >> 30) & 3;
    uint64_t pdpte = 0;
    if (!ReadEntry(memory, (cr3 & 0xFFFFFFE0) + index * 8, 8, &pdpte)) {
      return VESK_E_INVALID_ADDRESS;
    }
    if ((pdpte & kPresent) == 0) return VESK_E_INVALID_ADDRESS;
    return Walk64(memory, pdpte & kAddressMask, linear & 0xFFFFFFFF, {{21, true}, {12, false}},
                  physical);
  }
  // 32-bit paging: two levels of 4-byte entries.
  const uint32_t address = static_cast<uint32_t>(linear);
  uint64_t pde = 0;
  // Linear 0x00403004 splits into directory index 1, table index 3 and offset 4.
  if (!ReadEntry(memory, (cr3 & 0xFFFFF000) + ((address >> 22) & 0x3FF) * 4, 4, &pde)) {
    return VESK_E_INVALID_ADDRESS;
  }
  if ((pde & kPresent) == 0) return VESK_E_INVALID_ADDRESS;
  // Without cr4.PSE the large-page bit is ignored and the entry points to a page table.
  if ((pde & kLargePage) && (cr4 & kCr4Pse)) {
    // 4 MiB page; bits 13..20 of the entry give physical bits 32..39.
    *physical = (pde & 0xFFC00000) | ((pde >> 13) & 0xFF) << 32 | (address & 0x3FFFFF);
    return 0;
  }
  uint64_t pte = 0;
  if (!ReadEntry(memory, (pde & 0xFFFFF000) + ((address >> 12) & 0x3FF) * 4, 4, &pte)) {
    return VESK_E_INVALID_ADDRESS;
  }
  if ((pte & kPresent) == 0) return VESK_E_INVALID_ADDRESS;
  *physical = (pte & 0xFFFFF000) | (address & 0xFFF);
  return 0;
}

VESK_ERROR LogicalToLinear(const SimThread& thread, const PhysicalMemory& memory, uint16_t segment,
                           uint64_t offset, uint64_t* linear) {
  const RegisterFile& regs = thread.registers;
  // Real mode: segment 0x1234 with offset 0x10 gives 0x12350.
  if ((regs.Get("cr0") & kCr0Pe) == 0) {
    *linear = uint64_t{segment} * 16 + offset;
    return 0;
  }
  if (segment < 8) {
    *linear = offset;
    return 0;
  }
  for (const char* name : {"cs", "ds", "ss", "es", "fs", "gs"}) {
    const std::string s = name;
    // The shift drops the two privilege bits, so 0x10 and 0x13 name the same segment. A loaded
    // segment takes its base from the register, which can differ from the descriptor now in
    // memory.
    if ((regs.Get(s) & 0xFFFF) >> 2 == uint64_t{segment} >> 2) {
      *linear = regs.Get(s + "bas") + offset;
      return 0;
    }
  }
  uint64_t descriptorAddress = 0;
  // Clearing the low three bits leaves the descriptor's byte offset: 0x2B gives 0x28. The table's
  // base is a linear address, so it needs translation before the read.
  const VESK_ERROR error =
      LinearToPhysical(thread, memory, regs.Get("gdtbas") + (segment & 0xFFF8), &descriptorAddress);
  if (error != 0) return error;
  uint8_t d[8];
  if (!memory.Read(descriptorAddress, d, 8)) return VESK_E_INVALID_ADDRESS;
  // The descriptor scatters its base: bytes 2, 3, 4 and 7 holding 00, 10, 40 and 80 give
  // 0x80401000.
  const uint64_t base =
      uint64_t{d[2]} | uint64_t{d[3]} << 8 | uint64_t{d[4]} << 16 | uint64_t{d[7]} << 24;
  *linear = base + offset;
  return 0;
}

VESK_ERROR AddressToPhysical(const SimThread& thread, const PhysicalMemory& memory,
                             const VESK_Address& address, uint64_t* physical) {
  if (address.size != sizeof(VESK_Address) || address.reserved != 0 || address.reserved2 != 0) {
    return VESK_E_INVALID_PARAMETER;
  }
  switch (address.type) {
    case VESK_ADDRESS_PHYSICAL:
      *physical = address.offset;
      return 0;
    case VESK_ADDRESS_LINEAR:
      return LinearToPhysical(thread, memory, address.offset, physical);
    case VESK_ADDRESS_TWO_FIELD_LOGICAL: {
      uint64_t linear = 0;
      const VESK_ERROR error =
          LogicalToLinear(thread, memory, address.segment, address.offset, &linear);
      return error != 0 ? error : LinearToPhysical(thread, memory, linear, physical);
    }
    default:
      return VESK_E_INVALID_PARAMETER;
  }
}

namespace {

// Runs `step` (physical address, position, count) over the range, one page at a time, so that
// each page is translated on its own.
template <typename Step>
VESK_ERROR ForEachPage(const SimThread& thread, const PhysicalMemory& memory,
                       const VESK_Address& address, uint64_t size, Step step) {
  // A size of 0 succeeds without the address being checked.
  for (uint64_t done = 0; done < size;) {
    VESK_Address at = address;
    at.offset = address.offset + done;
    // Each piece ends where the offset reaches a multiple of kPageSize. With 4096-byte pages, 0x20
    // bytes at offset 0x1FF0 become 16 bytes there and 16 at 0x2000.
    const uint64_t n = std::min(size - done, kPageSize - at.offset % kPageSize);
    uint64_t physical = 0;
    const VESK_ERROR error = AddressToPhysical(thread, memory, at, &physical);
    if (error != 0) return error;
    if (!step(physical, done, n)) return VESK_E_INVALID_ADDRESS;
    done += n;
  }
  return 0;
}

}  // namespace

VESK_ERROR ReadAt(const SimThread& thread, const PhysicalMemory& memory,
                  const VESK_Address& address, uint8_t* out, uint64_t size) {
  // When a later page fails, out already holds the bytes of the pages before it.
  return ForEachPage(thread, memory, address, size,
                     [&](uint64_t physical, uint64_t at, uint64_t n) {
                       return memory.Read(physical, out + at, n);
                     });
}

VESK_ERROR WriteAt(const SimThread& thread, PhysicalMemory& memory, const VESK_Address& address,
                   const uint8_t* data, uint64_t size) {
  // Every page must translate and be writable before anything is written.
  std::vector<std::pair<uint64_t, uint64_t>> pieces;  // (physical, count)
  VESK_ERROR error =
      ForEachPage(thread, memory, address, size, [&](uint64_t physical, uint64_t, uint64_t n) {
        pieces.emplace_back(physical, n);
        // With a fill value set, pages that are not mapped are accepted too.
        return memory.fill.has_value() || memory.IsMapped(physical);
      });
  if (error != 0) return error;
  uint64_t at = 0;
  // The pieces are in range order, so a running position is enough to find each one's data.
  for (const auto& [physical, n] : pieces) {
    memory.Write(physical, data + at, n);
    at += n;
  }
  return 0;
}

}  // namespace vesksim
