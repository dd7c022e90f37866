#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "vesk/IVESKApi.h"

namespace KOLTVESK {

// "A call to a target access API failed": the code of library failures without a code of their
// own.
inline constexpr std::uint32_t kTargetAccessCallFailedCode = 20;

// The library's message for an error, copied at once (the library may reuse its buffer with the
// next failure); empty when the library gives no text.
std::string CopyVESKErrorMessage(IVESKApi& veskApi, std::uint32_t error);

// The one way a refused library call leaves a service method: logs "VESK call failed: " and the
// call's text under the method's name, then throws KOLTStdException with the code derived from
// the library's error and message, and the message as detail.
[[noreturn]] void ThrowVESKCallFailed(IVESKApi& veskApi, std::uint32_t error,
                                      std::string_view method, std::string_view callText,
                                      std::source_location where = std::source_location::current());

// The failure path of a table fetch that the library answered with success but no table.
[[noreturn]] void ThrowVESKNullServiceTable(
    std::uint32_t serviceId, std::string_view method, std::string_view callText,
    std::source_location where = std::source_location::current());

// Runs the failure path when a library call answered anything but 0.
inline void CheckVESKCall(IVESKApi& veskApi, std::uint32_t error, std::string_view method,
                          std::string_view callText,
                          std::source_location where = std::source_location::current()) {
  if (error != 0) ThrowVESKCallFailed(veskApi, error, method, callText, where);
}

}  // namespace KOLTVESK
