#include "core/ScopeTracer.h"

ScopeTracer::ScopeTracer(YORBLogger* logger, uint32_t mask, const std::string& enterText,
                         const std::string& exitText)
    : logger_(logger),
      startTime_(YORBLogger::SteadyNowNanoseconds()),
      enterText_(enterText),
      exitText_(exitText),
      mask_(mask) {
  if (logger_ != nullptr) logger_->EnterScope(mask_, enterText_);
}

ScopeTracer::~ScopeTracer() {
  if (logger_ != nullptr) logger_->LeaveScope(mask_, exitText_, startTime_);
}
