#pragma once

#include <cstdint>
#include <string_view>

namespace KOLTVESK {

// True when the target-control log writes ordinary lines (open, trace bit 0x100): callers test it
// before they build a text.
bool VESKLogWrites();

// One target-control log line under the method name, the text made of the two pieces; builds
// nothing when the log does not write.
void LogVESKLine(std::string_view method, std::uint32_t line, std::string_view text,
                 std::string_view more = {});

}  // namespace KOLTVESK
