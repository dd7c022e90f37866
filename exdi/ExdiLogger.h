// The EXDI log: nothing, a console window of the host process, or a file in the Documents folder,
// chosen by EXDI_LOG when the process-wide logger is first used.
#pragma once

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The configured level when EXDI_LOG is absent or out of range.
inline constexpr int EXDI_LOG_DEFAULT_LEVEL = 3;

// EXDI_LOG's value as a level 0..7: converted like atoi (sign and leading digits, none gives 0);
// absent, above 7 or negative gives 3.
int ParseExdiLogLevel(const char* value);

// Steady-clock time in units of 10 ms; no fixed origin.
int64_t LogTimestamp();

// "Class::Method" out of a compiler's full function signature (return type, namespaces of the
// parameters and the parameter list dropped).
std::string QualifiedMethodName(std::string_view signature);

class ExdiLogger {
 public:
  // How the user is warned of a log file that cannot be opened: MessageBoxA's signature.
  using MessageBoxFunction = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);

  // Level 3, no console, no file: the never-configured form (a server object's base).
  ExdiLogger();
  // A configured logger at the given level writing its console lines to the given stream, with no
  // console of its own (for callers that capture the lines).
  ExdiLogger(int level, std::ostream& consoleLines);
  ExdiLogger(const ExdiLogger&) = delete;
  ExdiLogger& operator=(const ExdiLogger&) = delete;
  // Frees the process's console and closes the file; never throws.
  virtual ~ExdiLogger();

  // The process-wide logger, configured from EXDI_LOG on the first call.
  static ExdiLogger& GetInstance();

  // Sets the level and sends the console form of every line to the stream, with no console or
  // file of the logger's own (for hosts and tests that capture the log).
  void CaptureConsoleLines(int level, std::ostream& lines) {
    level_ = level;
    consoleLines_ = &lines;
  }
  // Warns through this function instead of MessageBoxA (for tests, where nobody answers a box).
  void UseMessageBox(MessageBoxFunction messageBox) { messageBox_ = messageBox; }

  int Level() const { return level_; }
  bool IsEnabled(int messageLevel) const { return level_ >= messageLevel; }

  // One message of the given level from the given method (file lines carry the method name).
  void Write(int messageLevel, std::string_view method, std::string_view text);

  // Opens "Exdi_<timestamp>.log" for appending in the Documents folder, or in "C:\Temp" when
  // that fails. Where neither can be opened the user is warned (a box with OK only: the host is
  // never ended for its log) and file lines are dropped.
  void InitFileTracing();
  // The same in the first of the folders (in order) where the file can be opened.
  void InitFileTracing(const std::vector<std::wstring>& folders);
  // Pushes out what the log holds (before the host ends without running destructors).
  void Flush();
  const std::wstring& FilePath() const { return filePath_; }
  bool IsFileOpen() const { return file_.is_open(); }

 private:
  void ConfigureFromEnvironment();
  void OpenConsole();

  HANDLE console_ = nullptr;
  std::ofstream file_;
  int level_ = EXDI_LOG_DEFAULT_LEVEL;
  std::ostream* consoleLines_;
  MessageBoxFunction messageBox_ = &MessageBoxA;
  std::wstring filePath_;
};

// Collects one message and writes it when destroyed; made only for an enabled level.
class ExdiLogLine {
 public:
  ExdiLogLine(int level, const char* signature) : level_(level), signature_(signature) {}
  ExdiLogLine(const ExdiLogLine&) = delete;
  ExdiLogLine& operator=(const ExdiLogLine&) = delete;
  ~ExdiLogLine();
  std::ostream& Stream() { return text_; }

 private:
  int level_;
  const char* signature_;
  std::ostringstream text_;
};

// EXDI_LOG_AS(level, "Class::Method") << "text";  for call sites whose own name is not the one
// the log shows.
#define EXDI_LOG_AS(level, method)                   \
  if (!ExdiLogger::GetInstance().IsEnabled(level)) { \
  } else                                             \
    ExdiLogLine(level, method).Stream()

// EXDI_LOG_AT(level) << "text" << value;  Numbers are decimal unless the call site asks for hex.
#define EXDI_LOG_AT(level)                           \
  if (!ExdiLogger::GetInstance().IsEnabled(level)) { \
  } else                                             \
    ExdiLogLine(level, __PRETTY_FUNCTION__).Stream()
