/*
 * Turns error codes into readable texts and logs each exception as one of the two constructors
 * here builds it. The constructors store their data and call _log, which asks KoltErrorText for
 * the whole message. That function takes the fixed text from KoltErrorCodeText and adds the
 * detail, if there is one. The log line and a caller that asks for the text of the same exception
 * therefore get the same wording.
 */
#include "core/KOLTStdException.h"

#include <array>

#include "core/KOLTLogger.h"

namespace {

// Answer for codes beyond the table. The table is indexed directly by code, so its entries must
// stay in code order. Its size comes from KOLT_ERROR_CODE_COUNT: raising that count without adding
// a text would leave a null pointer at the end, which KoltErrorText cannot turn into a string.
constexpr const char* kUnknownError = "Unknown internal error.";

// Texts by code, exact as the system shows them (their spelling included).
constexpr std::array<const char*, KOLT_ERROR_CODE_COUNT> kErrorTexts = {
    /* 0 */ "No Error",
    /* 1 */ "A parameter to the target access module was invalid",
    /* 2 */ "A parameter to the target access module was missing",
    /* 3 */ "The supplied index was out of bounds",
    /* 4 */ "The requested feature is not supported by this target access module",
    /* 5 */ "The requested address mode is not supported by this target access module",
    /* 6 */ "An internal error ocurred",
    /* 7 */ "Unable to initialize KOLT layer",
    /* 8 */ "Unable to connect to target",
    /* 9 */ "Debugger is already connected to the target",
    /* 10 */ "Target connection parameter is incorrect: ",
    /* 11 */ "Unable to set suppplied connection properties, using default configuration",
    /* 12 */
    "Your Tavrel(R) Pelmlink (PELM) is not setup correctly.\n"
    "Please ensure that:\n"
    "- Your BIOS configuration has PELM option enabled\n"
    "- Cable is connected to USB3-PELM capable port on the host\n"
    "- Cable is connected to USB3 port on the target\n"
    "\n"
    "If the error persist please refer to Tavrel(R) PELM Troubleshooting guide that can be "
    "found in the User Guide.\n"
    "\n"
    "Error Details",
    /* 13 */
    "No JTAG Probe found.\n"
    "Please ensure that:\n"
    "- Probe drivers are installed\n"
    "- Probe cable is correctly connected and probe was recognized by the host OS\n"
    "If the error persist please refer to provided JTAG Probe installation guide.\n"
    "\n"
    "Error Details",
    /* 14 */
    "Unable to load VESK Debug Library.\n"
    "This might happen when the VESK Debug Library is not installed correctly, some components "
    "are missing or could not be loaded.\n"
    "\n"
    "Error Details",
    /* 15 */ "The debugger is disconnected from the target",
    /* 16 */ "Target collateral missing",
    /* 17 */ "Unable to disconnect from target",
    /* 18 */ "A call to a system API failed",
    /* 19 */ "A call to a local function failed",
    /* 20 */ "A call to a target access API failed",
    /* 21 */ "Unsupported debug hook specified",
    /* 22 */ "Invalid configuration of the Debug Server",
    /* 23 */ "There is no connection to a network remote",
    /* 24 */ "The suppplied network address is malformed",
    /* 25 */ "The suppplied network address is invalid or unreachable",
    /* 26 */ "TCP/IP Socket initialization or connection failed",
    /* 27 */ "DNS Address resolution failed",
    /* 28 */ "An error ocurred when writing to a network socket",
    /* 29 */ "An error ocurred when reading from a network socket",
    /* 30 */ "The target is currently inaccessible",
    /* 31 */ "This target access function is not supported",
    /* 32 */ "The target or target access module does not support this address format",
    /* 33 */ "Target communication has timed out",
    /* 34 */ "Invalid device specified",
    /* 35 */ "Target is unresponsive",
    /* 36 */ "Operation not possible while target is running",
    /* 37 */ "Unable to reset target",
    /* 38 */ "Unsupported reset type",
    /* 39 */ "Unable to Single-step target",
    /* 40 */ "Unable to run target",
    /* 41 */ "Unable to halt target",
    /* 42 */ "Unable to remove breakpoint",
    /* 43 */ "Unable to set breakpoint",
    /* 44 */ "Unable to write target memory",
    /* 45 */ "Unable to read target memory",
    /* 46 */ "Unable to write MSR",
    /* 47 */ "Unable to read MSR",
    /* 48 */ "Unable to write IO port",
    /* 49 */ "Unable to read IO port",
    /* 50 */ "Unable to write target register",
    /* 51 */ "Unable to read target register",
    /* 52 */ "Target or target access module does not support this register",
    /* 53 */ "This memory or register size is not supported",
    /* 54 */ "Target found in invalid or unexpected state",
    /* 55 */ "Invalid address specified",
    /* 56 */ "No active threads found - The target might be in a sleep state",
    /* 57 */ "Unknown breakpoint specified",
    /* 58 */ "Unable to Compare target memory",
    /* 59 */ "Unable to Copy target memory",
    /* 60 */ "Unable to Search target memory",
    /* 61 */ "Not enough memory allocated for KOLT call",
    /* 62 */ "Unable to calculate linear address",
    /* 63 */ "Unable to calculate physical address",
    /* 64 */ "Invalid event received",
    /* 65 */ "Invalid core group in configuration",
    /* 66 */ "Core group mismatches configuration",
};

}  // namespace

// Without a detail, the message is the code's text alone, with no colon added.
KOLTStdException::KOLTStdException(KoltErrorCode code) : code_(code) {
  _log();
}

// The detail is copied before _log runs, so the log line already contains it. It should name the
// particular case, since the code's text is general.
KOLTStdException::KOLTStdException(KoltErrorCode code, const std::string& detail)
    : code_(code), detail_(detail) {
  _log();
}

// Must run after code_ and detail_ are set, because it formats the object under construction. The
// text is built only when the log accepts ordinary lines, so with logging off an exception costs
// no formatting here.
void KOLTStdException::_log() const {
  KOLT_LOG_LINE("KOLTStdException::_log", "EXCEPTION CREATED: " << KoltErrorText(*this));
}

// The returned pointer refers to a constant text that lives as long as the program, so callers
// must not free it. A code equal to the table size is already out of range and gets the
// unknown-error text.
const char* KoltErrorCodeText(KoltErrorCode code) {
  return code < kErrorTexts.size() ? kErrorTexts[code] : kUnknownError;
}

// Code 1 with the detail "Unknown User Function" gives "A parameter to the target access module
// was invalid: Unknown User Function". An empty detail counts as none, so no separator is left
// hanging.
std::string KoltErrorText(const KOLTStdException& exception) {
  std::string text = KoltErrorCodeText(exception.Code());
  if (!exception.Detail().empty()) {
    text += ": ";
    text += exception.Detail();
  }
  return text;
}
