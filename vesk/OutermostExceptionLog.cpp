/*
 * Rethrows the exception in flight to find its type, then writes it to the log, so that catch-all
 * handlers in destructors can share one reporting path.
 */
#include "vesk/OutermostExceptionLog.h"

#include <exception>
#include <string>

#include "core/KOLTStdException.h"
#include "vesk/VESKLog.h"

namespace KOLTVESK {
namespace {

constexpr std::string_view kVeryBadBanner =
    "VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-"
    "VERYBAD";

}  // namespace

// The default for where is evaluated at the call, so the logged line number is the caller's and
// not one in here.
void LogOutermostException(std::string_view method, std::source_location where) noexcept {
  try {
    try {
      // A bare throw with no exception being handled would call std::terminate, hence the need to
      // be inside a catch block.
      throw;
    } catch (const KOLTStdException& failure) {
      LogVESKLine(method, where.line(), "OUTERMOST EXCEPTION CAUGHT: ", KoltErrorText(failure));
    } catch (...) {
      LogVESKLine(method, where.line(), kVeryBadBanner);
      LogVESKLine(method, where.line(),
                  "ERROR: an unexpected C++ exception was caught! returning KOLT_FAILED ");
      LogVESKLine(method, where.line(), kVeryBadBanner);
    }
  } catch (...) {
    // Logging itself failed (out of memory): a destructor must still return.
  }
}

}  // namespace KOLTVESK
