/*
 * Pairs one EnterScope with one LeaveScope on the logger, and passes the start time so that the
 * logger can work out the duration. Both constructors end with views: onto the caller's text, or
 * onto strings the object owns.
 */
#include "core/ScopeTracer.h"

#include <utility>

namespace {

// A string_view must not be built from a null pointer, so null becomes the empty text.
std::string_view TextOf(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

}  // namespace

ScopeTracer::ScopeTracer(YORBLogger* logger, uint32_t mask, const char* enterText,
                         const char* exitText)
    : logger_(logger),
      startTime_(YORBLogger::SteadyNowNanoseconds()),
      enterText_(TextOf(enterText)),
      exitText_(TextOf(exitText)),
      mask_(mask) {
  if (logger_ != nullptr) logger_->EnterScope(mask_, enterText_);
}

ScopeTracer::ScopeTracer(YORBLogger* logger, uint32_t mask, std::string enterText,
                         std::string exitText)
    : logger_(logger),
      startTime_(YORBLogger::SteadyNowNanoseconds()),
      ownedEnterText_(std::move(enterText)),
      ownedExitText_(std::move(exitText)),
      enterText_(ownedEnterText_),
      exitText_(ownedExitText_),
      mask_(mask) {
  if (logger_ != nullptr) logger_->EnterScope(mask_, enterText_);
}

ScopeTracer::~ScopeTracer() {
  if (logger_ != nullptr) logger_->LeaveScope(mask_, exitText_, startTime_);
}

void ScopeTracer::KeepExitText(std::string text) {
  ownedExitText_ = std::move(text);
  // The view is set again because the move may have replaced the buffer it pointed into.
  exitText_ = ownedExitText_;
}
