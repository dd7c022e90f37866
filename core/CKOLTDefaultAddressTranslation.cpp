// Logical to linear addresses: the protected-mode rule (segment registers first, then the
// descriptor table), the real-mode rule, and the dispatch between them by CR0.PE.
#include <array>
#include <cstdint>

#include "core/CKOLTDefault.h"
#include "core/HexFormat.h"
#include "core/KOLTRegisterAccess.h"
#include "core/KOLTStdException.h"

namespace {

// Turns a selector and an offset into one linear address without keeping any state between calls.
// Each operation has a form that takes register and memory readers and holds the logic, and a
// short form that supplies this object's own readers inside RunFramed. The reader forms call only
// other reader forms, so one request enters RunFramed once. A failed read leaves the two mode
// rules as KOLT_FAILED, which the dispatcher turns into exception 62; a null result pointer throws
// exception 1.
constexpr uint64_t kCr0Pe = 1ull << 0;
constexpr uint32_t kRealModeResetSegment = 0xF000;
constexpr uint32_t kTableIndicator = 0x4;  // selector bit: descriptor lives in the LDT
constexpr uint32_t kSelectorIndexMask = 0xFFFFFFF8;
constexpr uint32_t kFirstNonNullSelector = 8;

// The order here is also the search order: when several registers hold a matching selector, the
// first one supplies the base.
constexpr std::array<kolt_e_regid, 6> kSelectorRegisters = {KOLT_REG_CS, KOLT_REG_DS, KOLT_REG_SS,
                                                            KOLT_REG_ES, KOLT_REG_FS, KOLT_REG_GS};
// Must stay in step with kSelectorRegisters, because one index picks both a selector and its base.
constexpr std::array<kolt_e_regid, 6> kBaseRegisters = {KOLT_REG_CS_BASE, KOLT_REG_DS_BASE,
                                                        KOLT_REG_SS_BASE, KOLT_REG_ES_BASE,
                                                        KOLT_REG_FS_BASE, KOLT_REG_GS_BASE};

// The 32-bit base of an 8-byte segment descriptor: bytes 2, 3, 4 (bits 0-23) and 7 (bits 24-31).
uint64_t DescriptorBase(const std::array<uint8_t, 8>& descriptor) {
  // Each byte is widened before its shift, so a byte 7 of 0x80 or more cannot spill into a sign
  // bit. Bytes 2, 3, 4 and 7 of 00, 00, 10 and 80 give 0x80100000.
  return static_cast<uint64_t>(descriptor[2]) | (static_cast<uint64_t>(descriptor[3]) << 8) |
         (static_cast<uint64_t>(descriptor[4]) << 16) |
         (static_cast<uint64_t>(descriptor[7]) << 24);
}

}  // namespace

// Nothing is wrapped at 1 MiB: FFFF:FFFF gives 0x10FFEF. With CS at F000 and a CS base of
// 0xFFFF0000, F000:FFF0 gives 0xFFFFFFF0. Once the CS base is 0xF0000, both branches give the same
// result for segment F000.
kolt_e_ret CKOLTDefault::CalculateLinAddrFromRealAddr(uint32_t segment, uint32_t offset,
                                                      uint64_t* linear,
                                                      const RegisterReader& readRegister) {
  if (linear == nullptr) {
    throw KOLTStdException(1);
  }
  uint64_t cs = 0;
  uint64_t csBase = 0;
  if (kolt_x86::ReadRegisterU64(readRegister, KOLT_REG_CS, cs) != KOLT_OK ||
      kolt_x86::ReadRegisterU64(readRegister, KOLT_REG_CS_BASE, csBase) != KOLT_OK) {
    return KOLT_FAILED;
  }
  // After reset the processor runs at F000:FFF0 with a CS base high in memory, not F0000.
  if (segment == kRealModeResetSegment && (cs & 0xFFFF) == kRealModeResetSegment && csBase != 0) {
    *linear = csBase + offset;
  } else {
    *linear = static_cast<uint64_t>(segment) * 16 + offset;
  }
  return KOLT_OK;
}

// All six selectors, their bases and the GDT base are read before anything is decided, so one
// unreadable register fails the call even for a null selector. The result is first set to the
// plain offset, and it keeps that value if a later LDT or descriptor read fails.
kolt_e_ret CKOLTDefault::CalculateLinAddrFromProtAddr(uint32_t selector, uint64_t offset,
                                                      uint64_t* linear,
                                                      const RegisterReader& readRegister,
                                                      const MemoryReader& readMemory) {
  if (linear == nullptr) {
    throw KOLTStdException(1);
  }
  std::array<uint64_t, 6> selectors{};
  std::array<uint64_t, 6> bases{};
  uint64_t gdtBase = 0;
  for (size_t i = 0; i < kSelectorRegisters.size(); ++i) {
    if (kolt_x86::ReadRegisterU64(readRegister, kSelectorRegisters[i], selectors[i]) != KOLT_OK) {
      return KOLT_FAILED;
    }
  }
  for (size_t i = 0; i < kBaseRegisters.size(); ++i) {
    if (kolt_x86::ReadRegisterU64(readRegister, kBaseRegisters[i], bases[i]) != KOLT_OK) {
      return KOLT_FAILED;
    }
  }
  if (kolt_x86::ReadRegisterU64(readRegister, KOLT_REG_GDT_BASE, gdtBase) != KOLT_OK) {
    return KOLT_FAILED;
  }

  *linear = offset;
  if (selector < kFirstNonNullSelector) {
    return KOLT_OK;  // a null selector: the offset is the linear address
  }

  // A segment register that holds the same descriptor (privilege bits aside) has its base.
  for (size_t i = 0; i < selectors.size(); ++i) {
    // Shifting by 2 drops the two privilege bits but keeps the table bit, so a GDT and an LDT
    // selector with equal indexes do not match. For example, 0x28 and 0x2B both become 0xA. A
    // match needs no access to target memory.
    if ((selector >> 2) == (static_cast<uint32_t>(selectors[i]) >> 2)) {
      *linear = bases[i] + offset;
      return KOLT_OK;
    }
  }

  // Otherwise the descriptor itself, from the table the selector names.
  uint64_t tableBase = gdtBase;
  // The LDT base is read only for a selector that names the LDT; otherwise tableBase keeps the GDT
  // base.
  if ((selector & kTableIndicator) != 0 &&
      kolt_x86::ReadRegisterU64(readRegister, KOLT_REG_LDT_BASE, tableBase) != KOLT_OK) {
    return KOLT_FAILED;
  }
  // Clearing the low three bits leaves index times 8, which is already the byte offset of the
  // 8-byte entry: selector 0x2B reads at table base + 0x28.
  s_KOLTaddr descriptorAddress =
      kolt_x86::MakeAddress(KOLT_ADDR_LINEAR, tableBase + (selector & kSelectorIndexMask));
  std::array<uint8_t, 8> descriptor{};
  if (readMemory(&descriptorAddress, descriptor.data(), static_cast<uint32_t>(descriptor.size())) !=
      KOLT_OK) {
    return KOLT_FAILED;
  }
  *linear = offset + DescriptorBase(descriptor);
  return KOLT_OK;
}

// A failed CR0 read returns KOLT_FAILED, while a failure inside the chosen rule throws 62. The
// null check on the result pointer is left to the two rules, so CR0 is read before it.
kolt_e_ret CKOLTDefault::CalculateLinAddr(uint32_t selector, uint64_t offset, uint64_t* linear,
                                          const RegisterReader& readRegister,
                                          const MemoryReader& readMemory) {
  uint64_t cr0 = 0;
  if (kolt_x86::ReadRegisterU64(readRegister, KOLT_REG_CR0, cr0) != KOLT_OK) {
    return KOLT_FAILED;
  }
  if ((cr0 & kCr0Pe) != 0) {
    if (CalculateLinAddrFromProtAddr(selector, offset, linear, readRegister, readMemory) !=
        KOLT_OK) {
      throw KOLTStdException(62);
    }
    return KOLT_OK;
  }
  // Has to come before the cast to 32 bits below, which would silently turn 0x100000010 into 0x10.
  if (offset > 0xFFFFFFFFull) {
    throw KOLTStdException(
        62, "Processor is executing in real mode, but the given address is larger than 32 bits: " +
                FormatSegmentOffset(static_cast<uint16_t>(selector), offset));
  }
  if (CalculateLinAddrFromRealAddr(selector, static_cast<uint32_t>(offset), linear, readRegister) !=
      KOLT_OK) {
    throw KOLTStdException(62);
  }
  return KOLT_OK;
}

kolt_e_ret CKOLTDefault::CalculateLinAddr(uint32_t selector, uint64_t offset, uint64_t* linear) {
  return RunFramed("CKOLTDefault::CalculateLinAddr", [&] {
    return CalculateLinAddr(selector, offset, linear, OwnRegisterReader(), OwnMemoryReader());
  });
}

kolt_e_ret CKOLTDefault::CalculateLinAddrFromProtAddr(uint32_t selector, uint64_t offset,
                                                      uint64_t* linear) {
  return RunFramed("CKOLTDefault::CalculateLinAddrFromProtAddr", [&] {
    return CalculateLinAddrFromProtAddr(selector, offset, linear, OwnRegisterReader(),
                                        OwnMemoryReader());
  });
}

kolt_e_ret CKOLTDefault::CalculateLinAddrFromRealAddr(uint32_t segment, uint32_t offset,
                                                      uint64_t* linear) {
  return RunFramed("CKOLTDefault::CalculateLinAddrFromRealAddr", [&] {
    return CalculateLinAddrFromRealAddr(segment, offset, linear, OwnRegisterReader());
  });
}
