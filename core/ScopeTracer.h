// Lives on the stack for the span of one operation: an enter line and one indent level more at
// construction, the exit line with the elapsed seconds at destruction.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

#include "core/YORBLogger.h"

class ScopeTracer {
 public:
  // mask must meet the logger's trace mask for the lines to be written (the layer passes
  // KOLT_TRACE_ALL); an empty text writes no line but still moves the indent level.
  ScopeTracer(YORBLogger* logger, uint32_t mask, const std::string& enterText,
              const std::string& exitText);
  ~ScopeTracer();

  ScopeTracer(const ScopeTracer&) = delete;
  ScopeTracer& operator=(const ScopeTracer&) = delete;

  // The exit text becomes the stream's contents (results computed inside the scope).
  void SetExitText(std::stringstream& text) { exitText_ = text.str(); }
  void SetExitText(const std::ostringstream& text) { exitText_ = text.str(); }

 private:
  YORBLogger* logger_;
  int64_t startTime_;
  std::string enterText_;
  std::string exitText_;
  uint32_t mask_;
};
