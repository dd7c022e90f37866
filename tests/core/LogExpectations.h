// Shapes of target-control log lines, for matching what a test read back.
#pragma once

#include <regex>
#include <string>

// A timestamp: local "%H:%M:%S" and the elapsed seconds with three decimals in parentheses.
inline const std::string kTimestampPattern = R"(\d{2}:\d{2}:\d{2} \(\d+\.\d{3}\))";

inline bool MatchesLine(const std::string& line, const std::string& patternAfterTimestamp) {
  return std::regex_match(line, std::regex(kTimestampPattern + " " + patternAfterTimestamp));
}
