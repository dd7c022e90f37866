#pragma once

#include <source_location>
#include <string_view>

namespace KOLTVESK {

// Logs the exception being handled under the given method name: a KOLTStdException as one
// "OUTERMOST EXCEPTION CAUGHT: " line with its text, anything else as the three VERYBAD lines.
// Call only from inside a catch block; it never throws.
void LogOutermostException(std::string_view method,
                           std::source_location where = std::source_location::current()) noexcept;

}  // namespace KOLTVESK
