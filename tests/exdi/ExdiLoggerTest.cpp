/*
 * Checks a logger at two levels: its free functions through tables of inputs and expected results,
 * and logger objects by matching what they write to a string stream or to a real log file. A
 * logger writes to the stream it was given until InitFileTracing is called; after that the stream
 * must stay empty, even when no file could be opened. Timestamps vary from run to run, so whole
 * lines are matched by regular expressions that accept any number there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "exdi/ExdiLogger.h"
#include "tests/exdi/RecordedWarningBoxes.h"

namespace {

using exdi_test::IsTheFileTracingWarning;
using exdi_test::RecordedWarningBoxes;
using exdi_test::RecordWarningBoxAnsweringCancel;

TEST(ExdiLoggerTest, LevelFromEnvironmentValue) {
  struct Case {
    const char* value;
    int level;
  };
  // An absent value and numbers outside 0 to 7 give the default 3, so "8", "-1" and the
  // overflowing twenty-digit value all end there. Text is read as a leading number: " 2" gives 2,
  // "4x" gives 4, and "abc" or an empty value gives 0, which silences the log instead of choosing
  // the default.
  const Case cases[] = {{nullptr, 3}, {"0", 0},
                        {"1", 1},     {"5", 5},
                        {"6", 6},     {"7", 7},
                        {"8", 3},     {"-1", 3},
                        {"abc", 0},   {"", 0},
                        {"4x", 4},    {" 2", 2},
                        {"+6", 6},    {"99999999999999999999", 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseExdiLogLevel(c.value), c.level) << (c.value == nullptr ? "(absent)" : c.value);
  }
}

TEST(ExdiLoggerTest, MethodNameFromSignature) {
  struct Case {
    const char* signature;
    const char* name;
  };
  // The expected name keeps its class qualifier and template parameter list but loses the return
  // type, the parameters and the trailing "[with ...]" part. Parentheses inside the parameter
  // list, as in a member function pointer, must not move the cut. A signature without parentheses
  // comes back whole.
  const Case cases[] = {
      {"HRESULT CExdiServer::FinalConstruct()", "CExdiServer::FinalConstruct"},
      {"CExdiServer::CExdiServer()", "CExdiServer::CExdiServer"},
      {"virtual HRESULT __stdcall CExdiServer::NotifyRunChange(unsigned int, long long unsigned "
       "int, unsigned int)",
       "CExdiServer::NotifyRunChange"},
      {"kolt_e_ret KoltHelper::ExecuteKolt(kolt_e_ret (VESKKOLTBase::*)(Args ...), Args ...) "
       "[with Args = {}]",
       "KoltHelper::ExecuteKolt"},
      {"void* CExdiServer::InterfaceFor(const IID&)", "CExdiServer::InterfaceFor"},
      {"kolt_e_ret BasicKoltHelper<Target>::ExecuteKolt(kolt_e_ret (Class::*)(Params ...), "
       "Args&& ...) [with Class = CKOLT; Params = {kolt_s_state*}; Args = {kolt_s_state*}; "
       "Target = FakeKOLT]",
       "BasicKoltHelper<Target>::ExecuteKolt"},
      {"KoltHelper::ExecuteKolt", "KoltHelper::ExecuteKolt"},
      {"bool {anonymous}::Helper(int)", "{anonymous}::Helper"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QualifiedMethodName(c.signature), c.name) << c.signature;
  }
}

TEST(ExdiLoggerTest, TimestampCountsTenMillisecondUnitsOfTheSteadyClock) {
  const int64_t before = LogTimestamp();
  // The division truncates, so 1,234,567,890 ns counts as 123. The steady clock never goes back,
  // so a reading taken between two calls must lie between their results, equality included, since
  // all three often fall in the same 10 ms.
  const int64_t clock = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count() /
                        10'000'000;
  const int64_t after = LogTimestamp();
  EXPECT_LE(before, clock);
  EXPECT_LE(clock, after);
}

TEST(ExdiLoggerTest, ConsoleLinesByLevel) {
  // configured level, message level, written
  const struct {
    int configured;
    int message;
    bool written;
  } cases[] = {{0, 1, false}, {1, 1, true}, {3, 1, true},  {3, 3, true},
               {3, 4, false}, {5, 5, true}, {5, 7, false}, {4, 5, false}};
  // A message is written when its level is not above the configured one: 3 lets 1 and 3 through
  // and drops 4, while 0 drops even level 1.
  for (const auto& c : cases) {
    std::ostringstream lines;
    ExdiLogger logger(c.configured, lines);
    logger.Write(c.message, "CExdiServer::Halt", "Entry");
    if (!c.written) {
      EXPECT_EQ(lines.str(), "") << c.configured << " " << c.message;
      continue;
    }
    // The console form carries no method name.
    EXPECT_TRUE(std::regex_match(lines.str(), std::regex(R"(\[ -?\d+ \] --- Entry\n)")))
        << lines.str();
  }
}

TEST(ExdiLoggerTest, NeverConfiguredLoggerHasLevelThree) {
  ExdiLogger logger;
  EXPECT_EQ(logger.Level(), 3);
  EXPECT_FALSE(logger.IsFileOpen());
}

// Removes the log files that tests enter in created_. TearDown runs after the test body, when its
// local loggers are already destroyed and no longer hold the files.
class ExdiLoggerFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::wstring& path : created_) {
      // With an error code the removal does not throw, so a leftover file cannot fail the test.
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(path), ignored);
    }
  }
  // A file that cannot be opened yields an empty string.
  std::string Contents(const std::wstring& path) {
    std::ifstream in{std::filesystem::path(path)};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::wstring> created_;
};

TEST_F(ExdiLoggerFileTest, FileLinesCarryThePaddedMethodName) {
  std::ostringstream console;
  ExdiLogger logger(6, console);
  logger.InitFileTracing();
  ASSERT_TRUE(logger.IsFileOpen());
  created_.push_back(logger.FilePath());
  const std::wstring name = std::filesystem::path(logger.FilePath()).filename().wstring();
  EXPECT_TRUE(std::regex_match(name, std::wregex(LR"(Exdi_-?\d+\.log)"))) << name.c_str();

  logger.Write(1, "Short::Name", "first");
  logger.Write(6, "CExdiServer::FinalConstruct", "second");
  logger.Write(7, "KoltHelper::ExecuteKolt", "not at level 6");
  EXPECT_EQ(console.str(), "");

  // The logger is still open and was not flushed, so each line must reach the file as part of
  // Write. Short::Name has 11 characters and is padded to 15 before the separating space; a longer
  // name gets only that space.
  const std::string text = Contents(logger.FilePath());
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\[ -?\d+ Short::Name     \] --- first\n)"
                                        R"(\[ -?\d+ CExdiServer::FinalConstruct \] --- second\n)")))
      << text;
}

TEST_F(ExdiLoggerFileTest, LevelSevenWritesGateTraces) {
  // Kept outside the block because the logger is gone by the time the file is read.
  std::wstring path;
  {
    std::ostringstream console;
    ExdiLogger logger(7, console);
    logger.InitFileTracing();
    ASSERT_TRUE(logger.IsFileOpen());
    path = logger.FilePath();
    created_.push_back(path);
    logger.Write(7, "KoltHelper::ExecuteKolt", "---> trace");
  }
  const std::string text = Contents(path);
  EXPECT_TRUE(
      std::regex_match(text, std::regex(R"(\[ -?\d+ KoltHelper::ExecuteKolt \] --- ---> trace\n)")))
      << text;
}

// A folder that cannot hold the file.
const std::wstring kMissingFolder = L"Z:\\no-such-folder-for-exdi-logs\\below";

TEST_F(ExdiLoggerFileTest, AFolderThatFailsGivesWayToTheNext) {
  std::ostringstream console;
  ExdiLogger logger(6, console);
  // The record is shared between tests, so boxes from an earlier one must be cleared before
  // counting.
  RecordedWarningBoxes().clear();
  logger.UseMessageBox(&RecordWarningBoxAnsweringCancel);
  const std::wstring fallback = std::filesystem::temp_directory_path().wstring();
  logger.InitFileTracing({kMissingFolder, fallback});
  ASSERT_TRUE(logger.IsFileOpen());
  EXPECT_TRUE(RecordedWarningBoxes().empty());
  created_.push_back(logger.FilePath());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(logger.FilePath().rfind(fallback, 0), 0u);
  logger.Write(1, "Short::Name", "in the fallback");
  EXPECT_NE(Contents(logger.FilePath()).find("in the fallback"), std::string::npos);
  EXPECT_EQ(console.str(), "");
}

// No folder takes the file: the user is warned by a box with OK only, the lines are dropped, and
// the process goes on, whatever the user answers (here Cancel).
TEST_F(ExdiLoggerFileTest, AFileThatCannotBeOpenedLeavesTheLogSilent) {
  std::ostringstream console;
  ExdiLogger logger(7, console);
  RecordedWarningBoxes().clear();
  logger.UseMessageBox(&RecordWarningBoxAnsweringCancel);
  logger.InitFileTracing({kMissingFolder, kMissingFolder + L"2"});
  EXPECT_FALSE(logger.IsFileOpen());
  // Two folders fail but only one box appears. The assertion also guards the index on the next
  // line.
  ASSERT_EQ(RecordedWarningBoxes().size(), 1u);
  EXPECT_TRUE(IsTheFileTracingWarning(RecordedWarningBoxes()[0]));
  logger.Write(1, "Short::Name", "dropped");
  logger.Flush();
  EXPECT_EQ(console.str(), "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(logger.FilePath())));
}

}  // namespace
