// Sets (or removes) an environment variable for the span of a test and restores it afterwards.
#pragma once

#include <optional>
#include <string>

#include "core/platform/Environment.h"

class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(KOLTPlatform::ReadEnvironmentVariable(name_)) {
    KOLTPlatform::WriteEnvironmentVariable(name_, value);
  }
  ~ScopedEnvironmentVariable() { KOLTPlatform::WriteEnvironmentVariable(name_, saved_); }

  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};
