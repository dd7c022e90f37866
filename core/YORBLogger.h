// The log writer of the target-control layer: one file, one shared indent level, and a trace
// mask whose bits gate lines.
//
// The log is written by several threads at once (the COM thread, the state-tracker workers and
// the library's event threads), so each line, and each change of the indent level together with
// its line, is written under one lock: lines never interleave and the level never wraps.
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

// Trace bits.
inline constexpr uint32_t KOLT_TRACE_STUBS = 0x1;  // lines of two stubs; cleared for good
inline constexpr uint32_t KOLT_TRACE_LOG = 0x100;  // every ordinary log line
inline constexpr uint32_t KOLT_TRACE_PROBEMODE = 0x800;
inline constexpr uint32_t KOLT_TRACE_ALL = 0xFFFFFFFF;  // the mask every scope trace passes

class YORBLogger {
 public:
  // Builds the path from YORB_LOGDIR and the name, and opens the file when the environment
  // variable called like the log is set and does not begin with '0'.
  explicit YORBLogger(const std::string& name);
  virtual ~YORBLogger();

  YORBLogger(const YORBLogger&) = delete;
  YORBLogger& operator=(const YORBLogger&) = delete;

  // Opens (truncates) the file and writes the header; a failure leaves the log closed, silently.
  void Open();
  void Close();
  bool IsEnabled() const { return open_.load(std::memory_order_acquire); }

  uint32_t GetTraceMask() const { return traceMask_.load(std::memory_order_relaxed); }
  void SetTraceMaskBits(uint32_t bits, bool on);
  void ClearTraceMaskBits(uint32_t bits);

  // Unset: the default; a value beginning with '0': false; any other value, empty included: true.
  static bool GetEnvFlag(const std::string& name, bool defaultValue);

  // Two blanks per indent level.
  std::string Indent() const;
  // Local "%H:%M:%S", then " (", the seconds since the log was opened, ")"; empty when the local
  // time cannot be determined.
  std::string Timestamp() const;

  // Raw writes, each only while the log is open.
  YORBLogger& operator<<(const char* text);
  YORBLogger& operator<<(std::string text);
  YORBLogger& operator<<(std::ostream& (*manipulator)(std::ostream&));

  // True when the log is open and the trace mask has any of the bits: callers build nothing
  // otherwise.
  bool IsLineEnabled(uint32_t bits) const { return IsEnabled() && (GetTraceMask() & bits) != 0; }

  // One log line: timestamp, " ", indentation, method, " ", source line, ": ", text; written
  // only when IsLineEnabled(bits).
  void WriteLine(const char* method, int sourceLine, const std::string& text,
                 uint32_t bits = KOLT_TRACE_LOG);

  // The two halves of a scope trace (see ScopeTracer): each writes its line and moves the indent
  // level as one step.
  void EnterScope(uint32_t mask, std::string_view enterText);
  void LeaveScope(uint32_t mask, std::string_view exitText, int64_t startNanoseconds);

  // Sends the log to another folder and opens it there anew, at indent level 0. The product
  // never calls this; tests use it to write the process-wide log into a folder of their own.
  void ReopenInFolder(const std::string& folder);

  const std::string& GetName() const { return name_; }
  std::string GetPath() const;

  // Seconds in fixed notation with three decimals, whole milliseconds (the rest dropped).
  static std::string ElapsedSecondsText(int64_t nanoseconds);
  // Steady-clock time in nanoseconds.
  static int64_t SteadyNowNanoseconds();

 private:
  static std::string PathInFolder(const std::string& folder, const std::string& name);
  void OpenLocked();
  void CloseLocked();
  std::string IndentLocked() const;
  std::string TimestampLocked() const;

  // Guards the file stream, the indent level, the path and the start time. A leaf lock.
  mutable std::mutex lock_;
  std::ofstream file_;
  std::atomic<bool> open_{false};  // written under lock_, read without it for the fast test
  uint32_t indent_ = 0;
  const std::string name_;
  std::string path_;
  std::atomic<uint32_t> traceMask_{KOLT_TRACE_ALL};
  int64_t startTime_;
};
