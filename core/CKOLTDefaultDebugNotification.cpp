// Recognises a thread halted at a debug-notification stub: the 8-byte marker that begins with the
// one-byte debug trap. On the processor types that report the instruction pointer one byte past
// the trap, the marker is looked for one byte lower and the instruction pointer moved back.
#include <array>
#include <cstdint>
#include <string>

#include "core/CKOLTDefault.h"
#include "core/HexFormat.h"
#include "core/KOLTLogger.h"
#include "core/KOLTRegisterAccess.h"
#include "core/KOLTStdException.h"

namespace {

constexpr const char* kOperation = "CKOLTDefault::CheckForDebugNotification";

constexpr uint64_t kCr0Pe = 1ull << 0;

// The marker: debug trap, a short jump over the next three bytes, two bytes of tag, one byte
// that is not compared, two no-operation instructions.
constexpr std::array<uint8_t, 8> kMarker = {0xF1, 0xEB, 0x03, 0xDE, 0xAD, 0x00, 0x90, 0x90};
constexpr size_t kUncomparedMarkerByte = 5;

// Processor types 0..37 whose instruction pointer is adjusted by one byte (bit n = type n).
constexpr uint64_t kAdjustedTypes = 0x37D00DA840ull;
constexpr uint32_t kAdjustedTypesLimit = 38;

// The two processor types without a 64-bit mode, whose instruction pointer is EIP.
bool HasOnlyEip(uint32_t processorType) {
  return processorType == 0 || processorType == 28;
}

bool IsAdjustedType(uint32_t processorType) {
  return processorType < kAdjustedTypesLimit && ((kAdjustedTypes >> processorType) & 1) != 0;
}

[[noreturn]] void Fail(uint32_t code, const std::string& detail) {
  KOLT_LOG_LINE(kOperation, "Exception thrown!");
  throw KOLTStdException(code, detail);
}

bool MarkerMatches(const std::array<uint8_t, 8>& bytes) {
  for (size_t i = 0; i < kMarker.size(); ++i) {
    if (i != kUncomparedMarkerByte && bytes[i] != kMarker[i]) {
      return false;
    }
  }
  return true;
}

void LogBanner() {
  static constexpr const char* kBanner[] = {
      "##     ##                          ##",
      "###    ##   ######   ########         ########  ##    ##",
      "####   ##  ##    ##     ##     ##  ##         ##  ##",
      "## ##  ##  ##    ##     ##     ##  ######      ####",
      "##  ## ##  ##    ##     ##     ##  ##           ##",
      "##   ####  ##    ##     ##     ##  ##           ##",
      "##    ###  ##    ##     ##     ##  ##           ##",
      "##     ##   ######      ##     ##  ##           ##",
      "",
  };
  for (const char* line : kBanner) {
    KOLT_LOG_LINE(kOperation, line);
  }
}

}  // namespace

kolt_e_ret CKOLTDefault::CheckForDebugNotification(
    s_KOLTaddr ip, uint32_t* found, uint32_t processorType, const RegisterReader& readRegister,
    const RegisterWriter& writeRegister, const ExtendedRegisterReader& /*readExtendedRegister*/,
    const MemoryReader& readMemory) {
  if (found == nullptr) {
    Fail(1, "pFound");
  }
  *found = 0;

  uint64_t cr0 = 0;
  if (kolt_x86::ReadRegisterU64(readRegister, KOLT_REG_CR0, cr0) != KOLT_OK) {
    Fail(51, "Reg - CR0");
  }
  if ((cr0 & kCr0Pe) == 0) {
    // No notification stubs in real mode.
    KOLT_LOG_LINE(kOperation, "Skipped notification check at addr: " +
                                  FormatSegmentOffset(ip.segment, ip.offset));
    return KOLT_OK;
  }

  const uint64_t adjust = IsAdjustedType(processorType) ? 1 : 0;

  uint64_t linear = 0;
  if (CalculateLinAddr(ip.segment, ip.offset, &linear, readRegister, readMemory) != KOLT_OK) {
    Fail(62, FormatSegmentOffset(ip.segment, ip.offset));
  }

  s_KOLTaddr markerAddress = ip;
  markerAddress.kind = KOLT_ADDR_LINEAR;
  markerAddress.offset = linear - adjust;
  std::array<uint8_t, 8> bytes{};
  if (readMemory(&markerAddress, bytes.data(), static_cast<uint32_t>(bytes.size())) != KOLT_OK) {
    Fail(45, FormatSegmentOffset(markerAddress.segment, markerAddress.offset));
  }
  if (!MarkerMatches(bytes)) {
    return KOLT_OK;
  }

  *found = KOLT_OK;
  LogBanner();
  if (adjust == 0) {
    return KOLT_OK;
  }

  // The instruction pointer is an offset within CS: write back the original offset moved back
  // by the trap byte, not the linear address (they differ whenever the CS base is not 0).
  const bool eip = HasOnlyEip(processorType);
  if (kolt_x86::WriteRegisterU64(writeRegister, eip ? KOLT_REG_EIP : KOLT_REG_RIP,
                                 ip.offset - adjust) != KOLT_OK) {
    Fail(50, eip ? "Reg - EIP" : "Reg - RIP");
  }
  return KOLT_OK;
}

kolt_e_ret CKOLTDefault::CheckForDebugNotification(s_KOLTaddr* ip, uint32_t* found) {
  return RunFramed(kOperation, [&] {
    if (ip == nullptr) {
      throw KOLTStdException(1, "pIp");
    }
    const s_KOLTaddr copy = *ip;  // the caller's record is never changed
    return CheckForDebugNotification(copy, found, processorType, OwnRegisterReader(),
                                     OwnRegisterWriter(), OwnExtendedRegisterReader(),
                                     OwnMemoryReader());
  });
}
