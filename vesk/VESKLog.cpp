/*
 * Passes target-control lines to the shared logger, with both functions testing the same
 * KOLT_TRACE_LOG switch.
 */
#include "vesk/VESKLog.h"

#include <string>

#include "core/KOLTLogger.h"

namespace KOLTVESK {

bool VESKLogWrites() {
  return KOLTLogger::Instance().IsLineEnabled(KOLT_TRACE_LOG);
}

void LogVESKLine(std::string_view method, std::uint32_t line, std::string_view text,
                 std::string_view more) {
  YORBLogger& log = KOLTLogger::Instance();
  if (!log.IsLineEnabled(KOLT_TRACE_LOG)) return;
  std::string whole(text);
  whole += more;
  // A string_view need not be null-terminated, so the name is copied to get a valid C string.
  log.WriteLine(std::string(method).c_str(), static_cast<int>(line), whole);
}

}  // namespace KOLTVESK
