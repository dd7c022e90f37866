// Lives on the stack for the span of one operation: an enter line and one indent level more at
// construction, the exit line with the elapsed seconds at destruction.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "core/YORBLogger.h"

class ScopeTracer {
 public:
  // mask must meet the logger's trace mask for the lines to be written (the layer passes
  // KOLT_TRACE_ALL); an empty text writes no line but still moves the indent level.
  //
  // Texts given as pointers are not copied: they must outlive the scope, as the literals and
  // operation names of static storage that the layer passes do. A scope therefore builds no text
  // while the log is closed.
  ScopeTracer(YORBLogger* logger, uint32_t mask, const char* enterText, const char* exitText);
  // Texts made for the scope are kept by it.
  ScopeTracer(YORBLogger* logger, uint32_t mask, std::string enterText, std::string exitText);
  ~ScopeTracer();

  ScopeTracer(const ScopeTracer&) = delete;
  ScopeTracer& operator=(const ScopeTracer&) = delete;

  // The exit text becomes the stream's contents (results computed inside the scope).
  void SetExitText(std::stringstream& text) { KeepExitText(text.str()); }
  void SetExitText(const std::ostringstream& text) { KeepExitText(text.str()); }

 private:
  void KeepExitText(std::string text);

  YORBLogger* logger_;
  int64_t startTime_;
  std::string ownedEnterText_;  // the enter text when the scope keeps it
  std::string ownedExitText_;   // the exit text when the scope keeps it
  std::string_view enterText_;
  std::string_view exitText_;
  uint32_t mask_;
};
