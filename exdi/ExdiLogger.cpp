#include "exdi/ExdiLogger.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iomanip>
#include <iostream>

#include "platform/com/TaskMemString.h"

int ParseExdiLogLevel(const char* value) {
  if (value == nullptr) {
    return EXDI_LOG_DEFAULT_LEVEL;
  }
  const long long parsed = std::strtoll(value, nullptr, 10);
  if (parsed < 0 || parsed > 7) {
    return EXDI_LOG_DEFAULT_LEVEL;
  }
  return static_cast<int>(parsed);
}

int64_t LogTimestamp() {
  const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 10'000'000;
}

std::string QualifiedMethodName(std::string_view signature) {
  // A template's " [with ...]" suffix names its arguments, not the method.
  if (const size_t with = signature.find(" [with "); with != std::string_view::npos) {
    signature = signature.substr(0, with);
  }
  // Cut the parameter list: the '(' that closes the name, found from the end at nesting depth 0.
  size_t end = signature.size();
  int depth = 0;
  for (size_t i = signature.size(); i-- > 0;) {
    const char c = signature[i];
    if (c == ')') {
      ++depth;
    } else if (c == '(') {
      if (--depth == 0) {
        end = i;
        break;
      }
    }
  }
  std::string_view name = signature.substr(0, end);
  // The name starts after the last blank outside template brackets (return type, calling
  // convention).
  int angle = 0;
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') {
      ++angle;
    } else if (name[i] == '>') {
      --angle;
    } else if (name[i] == ' ' && angle == 0) {
      start = i + 1;
    }
  }
  name = name.substr(start);
  while (!name.empty() && (name.front() == '*' || name.front() == '&')) {
    name.remove_prefix(1);
  }
  return std::string(name);
}

ExdiLogger::ExdiLogger() : consoleLines_(&std::cout) {}

ExdiLogger::ExdiLogger(int level, std::ostream& consoleLines)
    : level_(level), consoleLines_(&consoleLines) {}

ExdiLogger::~ExdiLogger() {
  FreeConsole();
  try {
    if (file_.is_open()) {
      file_.flush();
      file_.close();
    }
  } catch (...) {
    // Nothing may leave the destructor.
  }
}

ExdiLogger& ExdiLogger::GetInstance() {
  static ExdiLogger instance;
  // Construction of the instance is safe against concurrent first use; the configuration is not
  // (the log is written from the COM thread only).
  static bool configured = false;
  if (!configured) {
    configured = true;
    instance.ConfigureFromEnvironment();
  }
  return instance;
}

void ExdiLogger::ConfigureFromEnvironment() {
  level_ = ParseExdiLogLevel(std::getenv("EXDI_LOG"));
  if (level_ == 0) {
    return;
  }
  if (level_ >= 6) {
    InitFileTracing();
    return;
  }
  OpenConsole();
}

void ExdiLogger::OpenConsole() {
  AllocConsole();
  FILE* reopened = nullptr;
  freopen_s(&reopened, "CONOUT$", "w", stdout);
  SetConsoleCP(0);
  console_ = GetStdHandle(STD_OUTPUT_HANDLE);
  SetConsoleTitleA("TavrelExdiServer");
  *consoleLines_ << "Init Console with level " << level_;
  std::ios::sync_with_stdio(false);
}

void ExdiLogger::InitFileTracing() {
  std::vector<std::wstring> folders;
  exdivesk::com::TaskMemString documents;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, documents.Put())) &&
      documents) {
    folders.emplace_back(documents.Get());
  }
  folders.emplace_back(L"C:\\Temp");
  InitFileTracing(folders);
}

void ExdiLogger::InitFileTracing(const std::vector<std::wstring>& folders) {
  const int64_t opened = LogTimestamp();
  for (const std::wstring& folder : folders) {
    if (file_.is_open()) {
      break;
    }
    filePath_ = folder + L"\\Exdi_" + std::to_wstring(opened) + L".log";
    file_.clear();
    file_.open(std::filesystem::path(filePath_), std::ios::out | std::ios::app);
  }
  if (!file_.is_open()) {
    // Without a file the log writes nothing; the server works on, whatever the user answers.
    messageBox_(nullptr, "Warning: Not able to init File tracing ", "EXDI Server",
                MB_OK | MB_ICONWARNING | MB_TOPMOST);
  }
  std::wcout << L"Info: EXDI Trace output is redirected to file located at: " << filePath_;
}

void ExdiLogger::Flush() {
  try {
    if (file_.is_open()) {
      file_.flush();
    }
    consoleLines_->flush();
  } catch (...) {
    // A log that cannot be flushed loses its last lines, nothing more.
  }
}

void ExdiLogger::Write(int messageLevel, std::string_view method, std::string_view text) {
  if (!IsEnabled(messageLevel)) {
    return;
  }
  if (level_ >= 6) {
    if (file_.is_open()) {
      file_ << "[ " << LogTimestamp() << " " << std::left << std::setw(15) << method << std::right
            << " ] --- " << text << "\n";
      file_.flush();
    }
    return;
  }
  *consoleLines_ << "[ " << LogTimestamp() << " ] --- " << text << "\n";
  consoleLines_->flush();
}

ExdiLogLine::~ExdiLogLine() {
  try {
    ExdiLogger::GetInstance().Write(level_, QualifiedMethodName(signature_), text_.str());
  } catch (...) {
    // A log line that cannot be written is dropped.
  }
}
