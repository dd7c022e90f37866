// Sends the process-wide target-control log into a temporary folder for the span of a test and
// reads back what was written after the header. Closes the log again at the end.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "core/KOLTLogger.h"
#include "tests/core/TemporaryFolder.h"

class KoltLogCapture {
 public:
  KoltLogCapture() { KOLTLogger::Instance().ReopenInFolder(folder_.Text()); }
  ~KoltLogCapture() { KOLTLogger::Instance().Close(); }
  KoltLogCapture(const KoltLogCapture&) = delete;
  KoltLogCapture& operator=(const KoltLogCapture&) = delete;

  std::string Contents() const { return TemporaryFolder::Read(folder_.File("KOLT_LOG.log")); }

  // The lines after the header (which ends in a line of 70 asterisks and an empty line).
  std::vector<std::string> Lines() const { return LinesAfterHeader(Contents()); }

  static std::vector<std::string> LinesAfterHeader(const std::string& contents) {
    const std::string headerEnd = std::string(70, '*') + "\n\n";
    const size_t at = contents.find(headerEnd);
    std::vector<std::string> lines;
    if (at == std::string::npos) return lines;
    std::istringstream body(contents.substr(at + headerEnd.size()));
    for (std::string line; std::getline(body, line);) lines.push_back(line);
    return lines;
  }

 private:
  TemporaryFolder folder_;
};
