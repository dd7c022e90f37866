/*
 * Checks when a YORBLogger opens its file, where that file lies, and what goes into it. The
 * variable named like the log decides whether it opens and YORB_LOGDIR gives the folder; both are
 * read during construction, so each test sets them before it makes its logger. The tests then read
 * the file back, either whole to check the header or from the first line after it. The static
 * helpers for flags and elapsed time are checked with tables of values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/ScopeTracer.h"
#include "core/YORBLogger.h"
#include "core/platform/PathSeparator.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/core/LogExpectations.h"
#include "tests/core/ScopedEnvironment.h"
#include "tests/core/TemporaryFolder.h"

namespace {

const std::string kLogName = "EXDIVESK_TEST_LOG";

// A logger of its own named kLogName whose folder is a temporary one.
class YORBLoggerTest : public ::testing::Test {
 protected:
  std::string LogFile() const { return folder_.File(kLogName + ".log").string(); }
  std::vector<std::string> Lines() const {
    return KoltLogCapture::LinesAfterHeader(TemporaryFolder::Read(LogFile()));
  }

  TemporaryFolder folder_;
  // Declared after folder_, whose path it needs, and in place before a test body constructs its
  // logger.
  ScopedEnvironmentVariable logDir_{"YORB_LOGDIR", folder_.Text()};
};

TEST_F(YORBLoggerTest, OpensOnlyWhenItsVariableIsSetAndNotZero) {
  // A leading 0 keeps the log closed, as "0abc" shows, while a variable that is set but empty
  // opens it.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"0", false}, {"0abc", false}, {"", true}, {"1", true}, {"yes", true},
  };
  for (const auto& [value, opens] : cases) {
    // A case that opens the log leaves its file behind, which would falsify the exists check of a
    // later case that must not open.
    std::filesystem::remove(LogFile());
    ScopedEnvironmentVariable variable(kLogName, value);
    YORBLogger logger(kLogName);
    EXPECT_EQ(logger.IsEnabled(), opens) << value.value_or("(unset)");
    EXPECT_EQ(std::filesystem::exists(LogFile()), opens) << value.value_or("(unset)");
  }
}

TEST(YORBLoggerPathTest, FolderGetsOneSeparatorBeforeTheName) {
  const std::string sep(1, KOLTPlatform::kPathSeparator);
  struct Case {
    std::optional<std::string> folder;
    std::string path;
  };
  std::vector<Case> cases = {
      {std::nullopt, "NAME.log"},
      {"", "NAME.log"},
      {"logs", "logs" + sep + "NAME.log"},
      {"logs" + sep, "logs" + sep + "NAME.log"},
  };
#ifdef _WIN32
  // A forward slash is no separator to this check: a backslash still follows it.
  cases.push_back({"logs/", "logs/\\NAME.log"});
#endif
  // Keeps the logger closed, so that the relative paths below are only computed and no NAME.log
  // appears in the working directory.
  ScopedEnvironmentVariable closed("NAME", std::nullopt);
  for (const auto& c : cases) {
    ScopedEnvironmentVariable logDir("YORB_LOGDIR", c.folder);
    YORBLogger logger("NAME");
    EXPECT_EQ(logger.GetPath(), c.path) << c.folder.value_or("(unset)");
    EXPECT_FALSE(logger.IsEnabled());
  }
}

TEST_F(YORBLoggerTest, OpeningTruncatesAndWritesTheHeader) {
  // The temporary stream is closed at the end of this statement, so the old text is in the file
  // before the logger opens it.
  std::ofstream(LogFile()) << "left over from an earlier run\n";
  ScopedEnvironmentVariable variable(kLogName, "1");
  YORBLogger logger(kLogName);
  ASSERT_TRUE(logger.IsEnabled());
  const std::string header = TemporaryFolder::Read(LogFile());

  // The two stamps vary; check their shapes, then the whole text around them.
  const std::string openedAt = "' opened at ";
  const size_t dateAt = header.find(openedAt);
  ASSERT_NE(dateAt, std::string::npos) << header;
  // 24 characters: weekday, month, day padded to two places, time and year, as in "Thu Jan  1
  // 00:00:00 1970".
  const std::string dateTime = header.substr(dateAt + openedAt.size(), 24);
  EXPECT_TRUE(std::regex_match(
      dateTime, std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ \d]\d \d{2}:\d{2}:\d{2} \d{4})")))
      << dateTime;
  const std::string compiledOn = "Module compiled on ";
  const size_t buildAt = header.find(compiledOn);
  ASSERT_NE(buildAt, std::string::npos) << header;
  // 20 characters: an 11-character date, a space and an 8-character time, as in "Jan  1 1970
  // 00:00:00".
  const std::string buildStamp = header.substr(buildAt + compiledOn.size(), 20);
  EXPECT_TRUE(
      std::regex_match(buildStamp, std::regex(R"([A-Z][a-z]{2} [ \d]\d \d{4} \d{2}:\d{2}:\d{2})")))
      << buildStamp;

  // The stamps just read are put back in, so that everything else in the header, blank lines and
  // trailing spaces included, is compared exactly.
  const std::string expected =
      "\n" + std::string(68, '*') + "\n\n" + "Logfile '" + logger.GetPath() + openedAt + dateTime +
      "\n\n" + "Legend: \n" +
      "XXXX.YYYY column numbers in the left. Time Elapsed in seconds from the start of the "
      "debugger \n" +
      "Line: has the Source file line number \n" +
      "Indentations have been used to indicate the domain of a function\n \n" + compiledOn +
      buildStamp + "\n\n\n" + std::string(70, '*') + "\n\n";
  EXPECT_EQ(header, expected);
}

TEST_F(YORBLoggerTest, LineShapeAndTraceBitGate) {
  ScopedEnvironmentVariable variable(kLogName, "1");
  YORBLogger logger(kLogName);
  logger.WriteLine("KOLTVESK::VESKKOLTBase::Connect", 123, "INFO: connected");
  logger.ClearTraceMaskBits(KOLT_TRACE_LOG);
  EXPECT_FALSE(logger.IsLineEnabled(KOLT_TRACE_LOG));
  // No trace bit is given, and the line is dropped because KOLT_TRACE_LOG is cleared: that bit is
  // the default.
  logger.WriteLine("Hidden", 1, "not written");
  logger.SetTraceMaskBits(KOLT_TRACE_LOG, true);
  logger.ClearTraceMaskBits(KOLT_TRACE_STUBS);
  // KOLT_TRACE_LOG is set again here, so it is the line's own bit that holds this one back.
  logger.WriteLine("Stub", 2, "not written either", KOLT_TRACE_STUBS);
  logger.WriteLine("Again", 9, "Error: back");
  // Streamed output gets neither timestamp nor method name, so it is compared as it stands.
  logger << "raw " << std::string("text") << std::endl;

  const auto lines = Lines();
  // Two of the four WriteLine calls after the first setup line's kind get no line; what remains is
  // the connect line, "Again" and the streamed text.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(MatchesLine(lines[0], "KOLTVESK::VESKKOLTBase::Connect 123: INFO: connected"))
      << lines[0];
  EXPECT_TRUE(MatchesLine(lines[1], "Again 9: Error: back")) << lines[1];
  EXPECT_EQ(lines[2], "raw text");
}

TEST_F(YORBLoggerTest, ClosedLogWritesAndChangesNothing) {
  ScopedEnvironmentVariable variable(kLogName, "0");
  YORBLogger logger(kLogName);
  logger.WriteLine("M", 1, "text");
  logger << "raw" << std::endl;
  {
    // On a closed log a scope does not move the level either, so the indent stays empty inside it.
    ScopeTracer scope(&logger, KOLT_TRACE_ALL, "Enter", "Exit");
    EXPECT_EQ(logger.Indent(), "");
  }
  EXPECT_FALSE(logger.IsEnabled());
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

TEST(YORBLoggerEnvTest, EnvFlagReadsUnsetZeroAndOtherValues) {
  const std::string name = "EXDIVESK_TEST_FLAG";
  // Each row holds the value, the default and the expected answer. The default counts only while
  // the variable is unset; otherwise a leading 0 means false and anything else means true, even
  // "off" or an empty value.
  const std::vector<std::tuple<std::optional<std::string>, bool, bool>> cases = {
      {std::nullopt, false, false}, {std::nullopt, true, true}, {"0", true, false},
      {"01", true, false},          {"", false, true},          {"1", false, true},
      {"off", false, true},
  };
  for (const auto& [value, defaultValue, expected] : cases) {
    ScopedEnvironmentVariable variable(name, value);
    EXPECT_EQ(YORBLogger::GetEnvFlag(name, defaultValue), expected)
        << value.value_or("(unset)") << " default " << defaultValue;
  }
}

TEST(YORBLoggerElapsedTest, WholeMillisecondsWithThreeDecimals) {
  // The rest below a millisecond is cut off, not rounded: 1'500'999'999 ns is 1500 whole
  // milliseconds and gives "1.500", and 999'999 ns gives "0.000".
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0.000"},
      {1'500'000'000, "1.500"},
      {1'500'999'999, "1.500"},
      {3'250'000'000, "3.250"},
      {999'999, "0.000"},
      {62'001'000'000, "62.001"},
  };
  for (const auto& [nanoseconds, text] : cases) {
    EXPECT_EQ(YORBLogger::ElapsedSecondsText(nanoseconds), text) << nanoseconds;
  }
}

}  // namespace
