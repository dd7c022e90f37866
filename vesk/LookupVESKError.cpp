#include "vesk/LookupVESKError.h"

#include "core/HexFormat.h"
#include "vesk/VESKCallFailure.h"
#include "vesk/VESKLog.h"

namespace KOLTVESK {
namespace {

// One contiguous range of library errors that share a KOLT code.
struct ErrorRange {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t code;
};

constexpr std::uint32_t kConnectionError = 0x80000013;

// The rows in the order they are tried; 0x80000013 is decided by its message first.
// clang-format off
constexpr ErrorRange kErrorRanges[] = {
    {0x00000000, 0x00000000, 0},   // no error
    {0x80000001, 0x80000001, 1},   // invalid parameter
    {0x80000010, 0x80000011, 1},
    {0x80000007, 0x80000007, 15},  // disconnected from the target
    {0x80000009, 0x80000009, 34},  // invalid device
    {0x8000000C, 0x8000000C, 34},
    {0x8000000A, 0x8000000B, 55},  // invalid address
    {0x8000000E, 0x8000000E, 14},  // library not loadable
    {0x80020000, 0x80020004, 43},  // unable to set breakpoint
    {0x80020005, 0x80020005, 53},  // size not supported
    {0x80020006, 0x80020006, 52},  // register not supported
    {0x80040000, 0x80040000, 34},  // invalid device
    {0x80040003, 0x80040003, 34},
    {0x80040006, 0x80040007, 34},
    {0x80040009, 0x80040009, 33},  // timed out
    {0x80070002, 0x80070002, 34},  // invalid device
    {0x80080002, 0x80080002, 55},  // invalid address
    {0x80090000, 0x80090000, 52},  // register not supported
    {0x800A0000, 0x800A0000, 36},  // not possible while running
    {0x800A0001, 0x800A0001, 54},  // invalid or unexpected state
    {0x800D0000, 0x800D0000, 54},
    {0x800E0000, 0x800E0002, 1},   // invalid parameter
    {0x80160000, 0x80160000, 31},  // function not supported
};
// clang-format on

std::uint32_t ConnectionErrorCode(const std::string& message) {
  if (message.find("ZORV bridge connection is not established") != std::string::npos) return 12;
  if (message.find("No usable probes available") != std::string::npos) return 13;
  return kTargetAccessCallFailedCode;
}

}  // namespace

std::uint32_t lookupVESKError(std::uint32_t error, const std::string& message) {
  if (VESKLogWrites()) {
    // Widened as a signed number: 0x80000013 shows as 0xFFFFFFFF80000013.
    const auto widened =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(error)));
    LogVESKLine("KOLTVESK::lookupVESKError", __LINE__,
                "VESK error: ", FormatHex64(widened) + " -> " + message);
  }
  if (error == kConnectionError) return ConnectionErrorCode(message);
  for (const ErrorRange& range : kErrorRanges) {
    if (error >= range.first && error <= range.last) return range.code;
  }
  return kTargetAccessCallFailedCode;
}

}  // namespace KOLTVESK
