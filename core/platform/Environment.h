// Environment variables, through the platform's own calls (on Windows the process environment
// block, which keeps variables whose value is empty).
#pragma once

#include <optional>
#include <string>

namespace KOLTPlatform {

// The variable's value; empty optional when the variable is not set.
std::optional<std::string> ReadEnvironmentVariable(const std::string& name);

// Sets the variable, or removes it when value is empty optional.
void WriteEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

}  // namespace KOLTPlatform
