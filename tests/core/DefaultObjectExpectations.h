// Helpers of the default-object tests: what a static x86 operation threw, and the log lines an
// operation wrote, reduced to "method: text" (timestamp, indentation and source line dropped).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/KOLTStdException.h"

// Names parameterised cases after their table row's `name`.
struct CaseName {
  template <typename Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& row) const {
    return row.param.name;
  }
};

// Code and detail of the KOLTStdException the call threw; nullopt when it threw none.
template <typename Call>
std::optional<std::pair<KoltErrorCode, std::string>> ThrownKolt(Call&& call) {
  try {
    call();
  } catch (const KOLTStdException& exception) {
    return std::make_pair(exception.Code(), exception.Detail());
  }
  return std::nullopt;
}

// The ordinary log lines among `lines`, as "method: text".
inline std::vector<std::string> LoggedTexts(const std::vector<std::string>& lines) {
  static const std::regex shape(R"(\d{2}:\d{2}:\d{2} \(\d+\.\d{3}\) *(\S+) \d+: (.*))");
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, shape)) {
      texts.push_back(match[1].str() + ": " + match[2].str());
    }
  }
  return texts;
}

// The scope-trace lines among `lines`: the enter text, or the exit text followed by " in".
inline std::vector<std::string> TracedScopes(const std::vector<std::string>& lines) {
  static const std::regex enter(R"(\d{2}:\d{2}:\d{2} \(\d+\.\d{3}\) *(\S+))");
  static const std::regex leave(R"(\d{2}:\d{2}:\d{2} \(\d+\.\d{3}\) *(\S+) in \d+\.\d{3} seconds)");
  std::vector<std::string> scopes;
  for (const std::string& line : lines) {
    std::smatch match;
    if (std::regex_match(line, match, leave)) {
      scopes.push_back(match[1].str() + " in");
    } else if (std::regex_match(line, match, enter)) {
      scopes.push_back(match[1].str());
    }
  }
  return scopes;
}
