// Linear to physical addresses by walking the target's page tables as the processor does: no
// paging, 32-bit two-level paging, PAE three-level paging or 4-level paging, chosen from CR0,
// CR4 and the execution mode; 5-level paging is refused. Every failure names the table, the
// index and the entry.
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

#include "core/CKOLTDefault.h"
#include "core/KOLTRegisterAccess.h"
#include "core/KOLTStdException.h"

namespace {

constexpr uint64_t kCr0PePg = 0x80000001;
constexpr uint64_t kCr4Pae = 1ull << 5;
constexpr uint64_t kCr4La57 = 1ull << 12;  // 5-level paging in long mode
constexpr uint64_t kPresent = 1ull << 0;
constexpr uint64_t kPageSize = 1ull << 7;

constexpr uint64_t kTableMask = 0x000FFFFFFFFFF000ull;  // table or 4 KiB frame
constexpr uint64_t k1GMask = 0x000FFFFFC0000000ull;
constexpr uint64_t k2MMask = 0x000FFFFFFFE00000ull;
constexpr uint64_t kPaeAddressMask = 0xFFFFFFFFFull;  // PAE frames are cut to 36 bits
constexpr uint64_t kFourLevelAddressMask = ~0ull;
constexpr uint32_t kTable32Mask = 0xFFFFF000u;
constexpr uint32_t k4MMask = 0xFFC00000u;
constexpr uint32_t kPaePdptMask = 0xFFFFFFE0u;

enum class Level { Pml4, Pdp, Pd, Pt };

const char* LevelText(Level level, bool capital) {
  switch (level) {
    case Level::Pml4:
      return capital ? "Page-map-level-4 table entry PML4[" : "page-map-level-4 table entry PML4[";
    case Level::Pdp:
      return capital ? "Page-directory-pointer table entry PDP["
                     : "page-directory-pointer table entry PDP[";
    case Level::Pd:
      return capital ? "Page-directory table entry PD[" : "page-directory table entry PD[";
    case Level::Pt:
      return capital ? "Page table entry PT[" : "page table entry PT[";
  }
  return "";
}

// One walk: the linear address, the width of numbers in its failure texts, and the memory.
class PageWalk {
 public:
  PageWalk(uint64_t linear, int digits, const MemoryReader& readMemory)
      : linear_(linear), digits_(digits), readMemory_(readMemory) {}

  // Reads the entry of `level` at `index` from physical memory at `address`; a failed read or
  // an entry that is not present ends the walk.
  uint64_t ReadEntry(Level level, uint64_t index, uint64_t address, uint32_t size) const {
    s_KOLTaddr entryAddress = kolt_x86::MakeAddress(KOLT_ADDR_PHYSICAL, address);
    uint8_t bytes[8] = {};
    if (readMemory_(&entryAddress, bytes, size) != KOLT_OK) {
      Fail(std::string("Can't read ") + LevelText(level, false) + std::to_string(index) +
           "] at 0x" + Hex(address) + ".");
    }
    const uint64_t entry = kolt_x86::LittleEndianValue(bytes, size);
    if ((entry & kPresent) == 0) {
      Fail(LevelText(level, true) + std::to_string(index) + "] is not present (entry @ 0x" +
           Hex(address) + " = 0x" + Hex(entry) + ").");
    }
    return entry;
  }

  [[noreturn]] void Fail(const std::string& part) const {
    throw KOLTStdException(63, "Address calculation failed for 0x" + Hex(linear_) + ". " + part);
  }

 private:
  // Lower-case hexadecimal, zero-filled to the walk's width; a longer number is written whole.
  std::string Hex(uint64_t value) const {
    std::ostringstream text;
    text << std::hex << std::nouppercase << std::setfill('0') << std::setw(digits_) << value;
    return text.str();
  }

  uint64_t linear_;
  int digits_;
  const MemoryReader& readMemory_;
};

uint64_t Walk32(uint64_t linear, uint64_t cr3, const PageWalk& walk) {
  const uint32_t address = static_cast<uint32_t>(linear);
  const uint32_t pdIndex = (address >> 22) & 0x3FF;
  const uint32_t pde = static_cast<uint32_t>(walk.ReadEntry(
      Level::Pd, pdIndex, (static_cast<uint32_t>(cr3) & kTable32Mask) + pdIndex * 4u, 4));
  if ((pde & kPageSize) != 0) {
    return (pde & k4MMask) + (address & 0x3FFFFF);  // a 4 MiB page
  }
  const uint32_t ptIndex = (address >> 12) & 0x3FF;
  const uint32_t pte = static_cast<uint32_t>(
      walk.ReadEntry(Level::Pt, ptIndex, (pde & kTable32Mask) + ptIndex * 4u, 4));
  return (pte & kTable32Mask) + (address & 0xFFF);
}

uint64_t WalkPaeOrFourLevel(uint64_t linear, uint64_t cr3, bool fourLevel, const PageWalk& walk) {
  const uint64_t addressMask = fourLevel ? kFourLevelAddressMask : kPaeAddressMask;
  uint64_t base = 0;
  if (fourLevel) {
    const uint64_t pml4Index = (linear >> 39) & 0x1FF;
    const uint64_t pml4e =
        walk.ReadEntry(Level::Pml4, pml4Index, (cr3 & kTableMask) + pml4Index * 8, 8);
    base = pml4e & kTableMask;
  } else {
    base = cr3 & kPaePdptMask;
  }

  const uint64_t pdpIndex = (linear >> 30) & (fourLevel ? 0x1FF : 0x3);
  const uint64_t pdpte =
      walk.ReadEntry(Level::Pdp, pdpIndex, (base & addressMask) + pdpIndex * 8, 8);
  if ((pdpte & kPageSize) != 0) {
    if (!fourLevel) {
      walk.Fail(std::string(LevelText(Level::Pdp, true)) + std::to_string(pdpIndex) +
                "]: PS bit must" + "be cleared when PAE mode is switched on.");
    }
    return (pdpte & addressMask & k1GMask) + (linear & 0x3FFFFFFF);  // a 1 GiB page
  }

  const uint64_t pdIndex = (linear >> 21) & 0x1FF;
  const uint64_t pde =
      walk.ReadEntry(Level::Pd, pdIndex, (pdpte & addressMask & kTableMask) + pdIndex * 8, 8);
  if ((pde & kPageSize) != 0) {
    return (pde & addressMask & k2MMask) + (linear & 0x1FFFFF);  // a 2 MiB page
  }

  const uint64_t ptIndex = (linear >> 12) & 0x1FF;
  const uint64_t pte =
      walk.ReadEntry(Level::Pt, ptIndex, (pde & addressMask & kTableMask) + ptIndex * 8, 8);
  return ((linear & 0xFFF) + (pte & kTableMask)) & addressMask;
}

}  // namespace

kolt_e_ret CKOLTDefault::CalculatePhysAddrFromLinAddr(
    uint64_t linear, uint64_t* physical, const RegisterReader& readRegister,
    const ExtendedRegisterReader& readExtendedRegister, const MemoryReader& readMemory) {
  if (physical == nullptr) {
    throw KOLTStdException(1);
  }
  uint64_t cr0 = 0;
  uint64_t cr3 = 0;
  uint64_t cr4 = 0;
  if (kolt_x86::ReadRegisterU64(readRegister, KOLT_REG_CR0, cr0) != KOLT_OK ||
      kolt_x86::ReadRegisterU64(readRegister, KOLT_REG_CR3, cr3) != KOLT_OK ||
      kolt_x86::ReadRegisterU64(readRegister, KOLT_REG_CR4, cr4) != KOLT_OK) {
    return KOLT_FAILED;
  }

  // The long-mode tables are in use exactly in the modes in which EFER.LMA is set.
  uint32_t mode = EXECUTION_MODE_UNKNOWN;
  GetCpuExecutionMode(&mode, readRegister, readExtendedRegister);
  const bool fourLevel = mode == EXECUTION_MODE_COMPATIBILITY_16 ||
                         mode == EXECUTION_MODE_COMPATIBILITY_32 || mode == EXECUTION_MODE_64BIT;
  const PageWalk walk(linear, fourLevel ? 16 : 8, readMemory);

  if (fourLevel && (cr4 & kCr4Pae) == 0) {
    walk.Fail("Invalid paging settings.");
  }
  if ((cr0 & kCr0PePg) != kCr0PePg) {
    *physical = linear;  // no paging
    return KOLT_OK;
  }
  if (fourLevel && (cr4 & kCr4La57) != 0) {
    // The tables start one level above PML4: a 4-level walk would give a wrong address.
    walk.Fail("5-level paging (CR4.LA57) is not supported.");
  }
  if (fourLevel || (cr4 & kCr4Pae) != 0) {
    *physical = WalkPaeOrFourLevel(linear, cr3, fourLevel, walk);
  } else {
    *physical = Walk32(linear, cr3, walk);
  }
  return KOLT_OK;
}

kolt_e_ret CKOLTDefault::CalculatePhysAddrFromLinAddr(uint64_t linear, uint64_t* physical) {
  return RunFramed("CKOLTDefault::CalculatePhysAddrFromLinAddr", [&] {
    return CalculatePhysAddrFromLinAddr(linear, physical, OwnRegisterReader(),
                                        OwnExtendedRegisterReader(), OwnMemoryReader());
  });
}
