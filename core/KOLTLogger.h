// The process-wide target-control log, named "KOLT_LOG", and the macro through which the layer
// writes its lines.
#pragma once

#include <sstream>

#include "core/YORBLogger.h"

class KOLTLogger : public YORBLogger {
 public:
  // The one logger of the process, created on first use. It is never destroyed, so threads that
  // still log while the process ends find it intact; its file is closed at process exit.
  static KOLTLogger& Instance();

 private:
  KOLTLogger();
};

// Writes one line under the qualified method name when the log is open and the trace mask has
// the bits (KOLT_TRACE_LOG for ordinary lines). The text is a stream expression, built only
// when the line is written:
//   KOLT_LOG_LINE("getCoreGroup", "Coregroup not found for: " << name);
#define KOLT_LOG_LINE_BITS(bits, method, expression)                        \
  do {                                                                      \
    YORBLogger& koltLogLogger_ = KOLTLogger::Instance();                    \
    if (koltLogLogger_.IsLineEnabled(bits)) {                               \
      std::ostringstream koltLogText_;                                      \
      koltLogText_ << expression;                                           \
      koltLogLogger_.WriteLine(method, __LINE__, koltLogText_.str(), bits); \
    }                                                                       \
  } while (false)

#define KOLT_LOG_LINE(method, expression) KOLT_LOG_LINE_BITS(KOLT_TRACE_LOG, method, expression)
