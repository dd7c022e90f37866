// A folder of its own for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::random_device random;
    std::ostringstream name;
    name << "exdivesk-test-" << std::hex << random() << random();
    path_ = std::filesystem::temp_directory_path() / name.str();
    std::filesystem::create_directories(path_);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  // The folder as the platform writes it, without a final separator.
  std::string Text() const { return path_.string(); }
  std::filesystem::path File(const std::string& name) const { return path_ / name; }

  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file);  // text mode: line ends read as "\n" on every platform
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
  }

 private:
  std::filesystem::path path_;
};
