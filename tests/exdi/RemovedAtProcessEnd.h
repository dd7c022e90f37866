// The process-wide EXDI log keeps its file open until the process ends, and an open file cannot
// be removed on Windows. A test that makes the log write a file names it here; an object made
// before the log (a global of the test file) is destroyed after it and removes the file then.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace exdi_test {

class RemovedAtProcessEnd {
 public:
  RemovedAtProcessEnd() = default;
  RemovedAtProcessEnd(const RemovedAtProcessEnd&) = delete;
  RemovedAtProcessEnd& operator=(const RemovedAtProcessEnd&) = delete;
  ~RemovedAtProcessEnd() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(path_), ignored);
    }
  }
  void Set(const std::wstring& path) { path_ = path; }

 private:
  std::wstring path_;
};

}  // namespace exdi_test
