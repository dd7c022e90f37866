/*
 * Turns a refused library call into a log line and a KOLTStdException. The log line is written
 * first, so it is there even if fetching the message or deriving the code fails.
 */
#include "vesk/VESKCallFailure.h"

#include "core/KOLTStdException.h"
#include "vesk/LookupVESKError.h"
#include "vesk/VESKLog.h"

namespace KOLTVESK {

std::string CopyVESKErrorMessage(IVESKApi& veskApi, std::uint32_t error) {
  const char* message = veskApi.GetLastErrorMessage(error);
  // Building a std::string from a null pointer is undefined, hence the test.
  return message != nullptr ? std::string(message) : std::string();
}

void ThrowVESKCallFailed(IVESKApi& veskApi, std::uint32_t error, std::string_view method,
                         std::string_view callText, std::source_location where) {
  // CheckVESKCall passes its own location on, so this is the line of the checked call and not one
  // in the header.
  LogVESKLine(method, where.line(), "VESK call failed: ", callText);
  std::string message = CopyVESKErrorMessage(veskApi, error);
  const std::uint32_t code = lookupVESKError(error, message);
  throw KOLTStdException(code, message);
}

void ThrowVESKNullServiceTable(std::uint32_t serviceId, std::string_view method,
                               std::string_view callText, std::source_location where) {
  LogVESKLine(method, where.line(), "VESK call failed: ", callText);
  // A success without a table is a refusal: calling through it would crash.
  throw KOLTStdException(
      kTargetAccessCallFailedCode,
      "Received a null pointer when requesting the service: " + std::to_string(serviceId));
}

}  // namespace KOLTVESK
