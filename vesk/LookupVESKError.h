#pragma once

#include <cstdint>
#include <string>

namespace KOLTVESK {

// The KOLTStdException code for a failed library call. The library's error 0x80000013 covers
// several connection failures; only its message tells them apart.
std::uint32_t lookupVESKError(std::uint32_t error, const std::string& message);

}  // namespace KOLTVESK
