// The one exception type of the target-control layer: a numeric code and an optional detail.
// Only the catcher turns the code into words (KoltErrorText).
#pragma once

#include <cstdint>
#include <string>

// Index into the table of failure texts, 0 to 66; other values read as an unknown error.
using KoltErrorCode = uint32_t;

// Number of codes that have a text of their own.
inline constexpr KoltErrorCode KOLT_ERROR_CODE_COUNT = 67;

class KOLTStdException {
 public:
  // Both value constructors write the creation line to the target-control log. Copies (the
  // runtime may copy a thrown exception) write nothing, so each failure is logged once.
  explicit KOLTStdException(KoltErrorCode code);
  KOLTStdException(KoltErrorCode code, const std::string& detail);

  KoltErrorCode Code() const { return code_; }
  const std::string& Detail() const { return detail_; }

 private:
  void _log() const;

  KoltErrorCode code_;
  std::string detail_;
};

// The fixed text of a code, or "Unknown internal error." for a code without one.
const char* KoltErrorCodeText(KoltErrorCode code);

// The code's text, followed by ": " and the detail when there is one.
std::string KoltErrorText(const KOLTStdException& exception);
