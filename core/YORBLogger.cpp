/*
 * Writes the log file in one pattern: a writing method tests the atomic open flag without the
 * lock, so a closed log costs little, then takes lock_ and tests again, since another thread may
 * have closed the file in between. The mutex is not recursive: methods ending in Locked expect it
 * to be held, and the methods that lock must not be called from under it. EnterScope and
 * LeaveScope move the indent level that WriteLine also uses.
 */
#include "core/YORBLogger.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "core/platform/Environment.h"
#include "core/platform/LocalTime.h"
#include "core/platform/PathSeparator.h"

namespace {

// The fixed 24-character local date and time, for example "Tue Dec 17 14:02:07 2026".
std::string LocalDateTimeText() {
  // Names are spelled out here rather than taken from strftime, whose names follow the process's
  // locale.
  static constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  if (!KOLTPlatform::ToLocalTime(std::time(nullptr), local)) return std::string();
  // Both fields index the arrays above, so a value out of range must not get past this point.
  if (local.tm_wday < 0 || local.tm_wday > 6 || local.tm_mon < 0 || local.tm_mon > 11) {
    return std::string();
  }
  char text[64];
  // The day is padded to two places, which keeps the length at 24 for days 1 to 9; tm_year counts
  // from 1900, so 126 prints as 2026.
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kWeekdays[local.tm_wday],
                kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                local.tm_year + 1900);
  return text;
}

}  // namespace

YORBLogger::YORBLogger(const std::string& name) : name_(name), startTime_(SteadyNowNanoseconds()) {
  // Without YORB_LOGDIR the folder is empty and the path is just the name with ".log", relative to
  // the current directory.
  path_ = PathInFolder(KOLTPlatform::ReadEnvironmentVariable("YORB_LOGDIR").value_or(""), name_);
  if (GetEnvFlag(name_, false)) Open();
}

YORBLogger::~YORBLogger() {
  Close();
}

std::string YORBLogger::PathInFolder(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != KOLTPlatform::kPathSeparator) {
    path += KOLTPlatform::kPathSeparator;
  }
  return path + name + ".log";
}

void YORBLogger::Open() {
  std::lock_guard guard(lock_);
  OpenLocked();
}

// Needs lock_ held. A log that is already open is closed first and its contents are lost, because
// the file is opened with trunc.
void YORBLogger::OpenLocked() {
  if (file_.is_open()) CloseLocked();
  file_.clear();
  file_.open(path_, std::ios::out | std::ios::trunc);
  if (!file_.is_open()) {
    file_.setstate(std::ios::failbit);
    return;
  }
  startTime_ = SteadyNowNanoseconds();
  // Set before the header is written, yet no line can get ahead of the header: a thread that sees
  // true still has to wait for lock_.
  open_.store(true, std::memory_order_release);
  file_ << "\n" << std::string(68, '*') << "\n\n";
  file_ << "Logfile '" << path_ << "' opened at " << LocalDateTimeText() << "\n"
        << "\n";
  file_ << "Legend: \n";
  file_ << "XXXX.YYYY column numbers in the left. Time Elapsed in seconds from the start of the "
           "debugger \n";
  file_ << "Line: has the Source file line number \n";
  file_ << "Indentations have been used to indicate the domain of a function\n \n";
  file_ << "Module compiled on " << __DATE__ << " " << __TIME__ << std::endl << "\n\n";
  file_ << std::string(70, '*') << "\n\n";
  file_.flush();
}

void YORBLogger::Close() {
  std::lock_guard guard(lock_);
  CloseLocked();
}

void YORBLogger::CloseLocked() {
  if (file_.is_open()) file_.close();  // a failed close sets the stream's failbit itself
  open_.store(false, std::memory_order_release);
}

void YORBLogger::ReopenInFolder(const std::string& folder) {
  // One lock spans the close, the new path and the open, so no other thread sees the new path with
  // the old file.
  std::lock_guard guard(lock_);
  CloseLocked();
  path_ = PathInFolder(folder, name_);
  indent_ = 0;
  OpenLocked();
}

std::string YORBLogger::GetPath() const {
  std::lock_guard guard(lock_);
  return path_;
}

void YORBLogger::SetTraceMaskBits(uint32_t bits, bool on) {
  if (on) {
    // Atomic updates, so threads changing different bits at once do not undo each other's change.
    traceMask_.fetch_or(bits, std::memory_order_relaxed);
  } else {
    traceMask_.fetch_and(~bits, std::memory_order_relaxed);
  }
}

void YORBLogger::ClearTraceMaskBits(uint32_t bits) {
  SetTraceMaskBits(bits, false);
}

bool YORBLogger::GetEnvFlag(const std::string& name, bool defaultValue) {
  const std::optional<std::string> value = KOLTPlatform::ReadEnvironmentVariable(name);
  if (!value) return defaultValue;
  return value->empty() || value->front() != '0';
}

std::string YORBLogger::Indent() const {
  std::lock_guard guard(lock_);
  return IndentLocked();
}

std::string YORBLogger::IndentLocked() const {
  return std::string(2 * size_t{indent_}, ' ');
}

int64_t YORBLogger::SteadyNowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string YORBLogger::ElapsedSecondsText(int64_t nanoseconds) {
  // Integer division drops the part below a millisecond before printing, which would otherwise
  // round: 1234999999 ns gives 1234 and prints "1.234", not "1.235".
  const int64_t milliseconds = nanoseconds / 1000000;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

std::string YORBLogger::Timestamp() const {
  std::lock_guard guard(lock_);
  return TimestampLocked();
}

std::string YORBLogger::TimestampLocked() const {
  std::tm local{};
  if (!KOLTPlatform::ToLocalTime(std::time(nullptr), local)) return std::string();
  char clock[16];
  if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) == 0) return std::string();
  return std::string(clock) + " (" + ElapsedSecondsText(SteadyNowNanoseconds() - startTime_) + ")";
}

YORBLogger& YORBLogger::operator<<(const char* text) {
  if (!IsEnabled() || text == nullptr) return *this;
  // The lock covers this one piece only; another thread's line may fall between two pieces of a
  // chain. Text that must stay whole goes through WriteLine.
  std::lock_guard guard(lock_);
  if (open_.load(std::memory_order_relaxed)) file_ << text;
  return *this;
}

YORBLogger& YORBLogger::operator<<(std::string text) {
  // Passing the C string means that output ends at the first NUL inside the text.
  return *this << text.c_str();
}

YORBLogger& YORBLogger::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
  if (!IsEnabled()) return *this;
  std::lock_guard guard(lock_);
  if (open_.load(std::memory_order_relaxed)) file_ << manipulator;
  return *this;
}

void YORBLogger::WriteLine(const char* method, int sourceLine, const std::string& text,
                           uint32_t bits) {
  if (!IsLineEnabled(bits)) return;
  std::lock_guard guard(lock_);
  if (!open_.load(std::memory_order_relaxed)) return;
  file_ << TimestampLocked() << " " << IndentLocked() << (method != nullptr ? method : "") << " "
        << sourceLine << ": " << text << std::endl;
}

void YORBLogger::EnterScope(uint32_t mask, std::string_view enterText) {
  if (!IsEnabled()) return;
  const bool writeLine = !enterText.empty() && (mask & GetTraceMask()) != 0;
  std::lock_guard guard(lock_);
  if (!open_.load(std::memory_order_relaxed)) return;
  if (writeLine)
    file_ << TimestampLocked() << " " << IndentLocked() << enterText << "\n" << std::flush;
  // Raised after the enter line is written, so that line stands at the outer level and lines
  // inside the scope are two blanks further in.
  ++indent_;
}

void YORBLogger::LeaveScope(uint32_t mask, std::string_view exitText, int64_t startNanoseconds) {
  if (!IsEnabled()) return;
  const bool writeLine = !exitText.empty() && (mask & GetTraceMask()) != 0;
  // Measured before waiting for the lock, so time spent behind other writers is not counted.
  const std::string elapsed =
      writeLine ? ElapsedSecondsText(SteadyNowNanoseconds() - startNanoseconds) : std::string();
  std::lock_guard guard(lock_);
  if (!open_.load(std::memory_order_relaxed)) return;
  // Lowered before the exit line is written, which puts it in the column of its enter line. The
  // level is unsigned: at 0 a decrement would wrap and Indent would ask for a huge string, so a
  // message is written instead.
  if (indent_ > 0) {
    --indent_;
  } else {
    file_ << "FIXME: imbalanced indent in scopetracer!"
          << "\n"
          << std::flush;
  }
  if (writeLine) {
    file_ << TimestampLocked() << " " << IndentLocked() << exitText << " in " << elapsed
          << " seconds"
          << "\n"
          << std::flush;
  }
}
