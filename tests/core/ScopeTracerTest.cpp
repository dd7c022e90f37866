/*
 * Checks the lines and the indentation that ScopeTracer objects produce on a YORBLogger. A scope
 * writes its enter text, deepens the logger's indent by two spaces, and on destruction goes back
 * one level and writes its exit text with the time taken. The level belongs to the logger, so
 * lines from other code and other threads are indented by it too. The tests read the file back
 * without its header and compare line by line.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ScopeTracer.h"
#include "core/YORBLogger.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/core/LogExpectations.h"
#include "tests/core/ScopedEnvironment.h"
#include "tests/core/TemporaryFolder.h"

namespace {

const std::string kLogName = "EXDIVESK_SCOPE_LOG";

// An open logger of its own in a temporary folder.
class ScopeTracerTest : public ::testing::Test {
 protected:
  std::vector<std::string> Lines() const {
    return KoltLogCapture::LinesAfterHeader(TemporaryFolder::Read(folder_.File(kLogName + ".log")));
  }

  TemporaryFolder folder_;
  // Member order matters: the folder must exist before its path goes into the variable, and both
  // variables must be set before logger_ is constructed and opens its file. Destruction runs the
  // other way round, so the logger goes before its folder is removed.
  ScopedEnvironmentVariable logDir_{"YORB_LOGDIR", folder_.Text()};
  ScopedEnvironmentVariable switch_{kLogName, "1"};
  YORBLogger logger_{kLogName};
};

const std::string kSeconds = R"( in \d+\.\d{3} seconds)";

TEST_F(ScopeTracerTest, NestedScopesIndentOthersAndAlignTheirExitLines) {
  ASSERT_TRUE(logger_.IsEnabled());
  {
    ScopeTracer outer(&logger_, KOLT_TRACE_ALL, "CKOLTDefault::Custom", "CKOLTDefault::Custom");
    logger_.WriteLine("Worker", 7, "INFO: inside");
    {
      ScopeTracer inner(&logger_, KOLT_TRACE_ALL, "Inner", "Inner");
      std::stringstream result;
      result << "Inner gave " << 5;
      // Replaces the exit text given to the constructor; the elapsed time is still added, giving
      // "Inner gave 5 in 0.000 seconds" or similar.
      inner.SetExitText(result);
    }
  }
  EXPECT_EQ(logger_.Indent(), "");
  const auto lines = Lines();
  // Two enter lines, one written line and two exit lines.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(MatchesLine(lines[0], "CKOLTDefault::Custom")) << lines[0];
  EXPECT_TRUE(MatchesLine(lines[1], "  Worker 7: INFO: inside")) << lines[1];
  EXPECT_TRUE(MatchesLine(lines[2], "  Inner")) << lines[2];
  EXPECT_TRUE(MatchesLine(lines[3], "  Inner gave 5" + kSeconds)) << lines[3];
  EXPECT_TRUE(MatchesLine(lines[4], "CKOLTDefault::Custom" + kSeconds)) << lines[4];
}

TEST_F(ScopeTracerTest, SilentScopesStillIndent) {
  logger_.ClearTraceMaskBits(KOLT_TRACE_STUBS);
  {
    ScopeTracer unnamed(&logger_, KOLT_TRACE_ALL, "", "");
    ScopeTracer masked(&logger_, KOLT_TRACE_STUBS, "Stub enter", "Stub exit");
    // Two levels of two spaces each, although one scope has no text and the other's trace bit is
    // cleared.
    EXPECT_EQ(logger_.Indent(), "    ");
    logger_.WriteLine("M", 1, "deep");
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(MatchesLine(lines[0], "    M 1: deep")) << lines[0];
}

TEST(ScopeTracerImbalanceTest, ScopeEndingBelowLevelZeroIsReportedNotWrapped) {
  TemporaryFolder folder;
  // With the variable removed the logger starts closed, whatever the environment of the test run
  // holds.
  ScopedEnvironmentVariable closed(kLogName, std::nullopt);
  YORBLogger logger(kLogName);
  {
    // Entered while the log was closed: the level did not move, so leaving finds it at 0.
    ScopeTracer scope(&logger, KOLT_TRACE_ALL, "Enter", "Leave");
    logger.ReopenInFolder(folder.Text());
  }
  logger.WriteLine("After", 3, "level 0");
  EXPECT_EQ(logger.Indent(), "");
  const auto lines =
      KoltLogCapture::LinesAfterHeader(TemporaryFolder::Read(folder.File(kLogName + ".log")));
  // The report comes first and has no timestamp, so it is compared as plain text. The exit line
  // and the later line follow without indentation, which shows that the level stayed at 0.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "FIXME: imbalanced indent in scopetracer!");
  EXPECT_TRUE(MatchesLine(lines[1], "Leave" + kSeconds)) << lines[1];
  EXPECT_TRUE(MatchesLine(lines[2], "After 3: level 0")) << lines[2];
}

// Many threads trace at once: every line stays whole and the shared level returns to 0.
TEST_F(ScopeTracerTest, ConcurrentWritersKeepLinesWholeAndTheLevelBalanced) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      const std::string name = "Thread" + std::to_string(t);
      for (int round = 0; round < kRounds; ++round) {
        ScopeTracer scope(&logger_, KOLT_TRACE_ALL, name + " enter", name + " exit");
        logger_.WriteLine(name.c_str(), 42, "INFO: round " + std::to_string(round));
      }
    });
  }
  // All scopes have ended once the threads are joined; only then are the level and the file final.
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(logger_.Indent(), "");
  const auto lines = Lines();
  // Each round writes an enter line, a message and an exit line: 3 * 8 * 150 = 3600.
  ASSERT_EQ(lines.size(), static_cast<size_t>(3 * kThreads * kRounds));
  // Any number of two-space steps is accepted, because scopes open in other threads deepen the
  // shared level at unpredictable moments.
  const std::regex shape(kTimestampPattern + R"( ( {2})*Thread\d+ )" +
                         R"((enter|exit in \d+\.\d{3} seconds|42: INFO: round \d+))");
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_match(line, shape)) << line;
  }
}

}  // namespace
