/*
 * Checks the single KOLTLogger: its trace mask, the shape of a line, and what KOLTStdException
 * writes to it. KoltLogCapture reopens that shared logger in a temporary folder, so it must exist
 * before the code that logs.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/core/LogExpectations.h"

namespace {

TEST(KOLTLoggerTest, OneInstanceWithTheLayersTraceBits) {
  KOLTLogger& logger = KOLTLogger::Instance();
  EXPECT_EQ(&logger, &KOLTLogger::Instance());
  EXPECT_EQ(logger.GetName(), "KOLT_LOG");
  const uint32_t mask = logger.GetTraceMask();
  EXPECT_EQ(mask & (0x1u | 0x40u | 0x200u), 0u);
  EXPECT_NE(mask & KOLT_TRACE_LOG, 0u);
  EXPECT_EQ((mask & KOLT_TRACE_PROBEMODE) != 0,
            YORBLogger::GetEnvFlag("TRACEMASK_PROBEMODE", false));
  // Together with the check that 0x1, 0x40 and 0x200 are clear, this proves that all other bits
  // are set, apart from the probe mode bit, which follows the environment.
  EXPECT_EQ(mask | 0x1u | 0x40u | 0x200u | KOLT_TRACE_PROBEMODE, 0xFFFFFFFFu);
}

TEST(KOLTLoggerTest, LogLineCarriesMethodSourceLineAndText) {
  KoltLogCapture capture;
  const std::string name = "CPU";
  // The macro must stay on the very next line, since the expected line number is counted from
  // here.
  const int line = __LINE__ + 1;
  KOLT_LOG_LINE("getCoreGroup", "Coregroup not found for: " << name);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(MatchesLine(
      lines[0], "getCoreGroup " + std::to_string(line) + ": Coregroup not found for: CPU"))
      << lines[0];
}

TEST(KOLTLoggerTest, ExceptionCreationIsLoggedOncePerFailure) {
  KoltLogCapture capture;
  try {
    throw KOLTStdException(51, "Reg - CR0");
  } catch (KOLTStdException copied) {  // a copy, as the runtime may make one
    EXPECT_EQ(copied.Code(), 51u);
  }
  const KOLTStdException plain(15);
  const KOLTStdException copy = plain;
  (void)copy;
  const auto lines = capture.Lines();
  // Two exceptions were created, by the throw and by plain. The catch by value and copy add no
  // lines.
  ASSERT_EQ(lines.size(), 2u);
  const std::string prefix = R"(KOLTStdException::_log \d+: EXCEPTION CREATED: )";
  EXPECT_TRUE(MatchesLine(lines[0], prefix + "Unable to read target register: Reg - CR0"))
      << lines[0];
  EXPECT_TRUE(MatchesLine(lines[1], prefix + "The debugger is disconnected from the target"))
      << lines[1];
}

TEST(KOLTLoggerTest, ExceptionWhileTheLogIsClosedWritesNothing) {
  KoltLogCapture capture;
  // Closes the log that the capture has just opened. The header stays in the file, so Lines()
  // finds it and returns nothing after it.
  KOLTLogger::Instance().Close();
  const KOLTStdException failure(45, "at 0x1000");
  EXPECT_EQ(failure.Code(), 45u);
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_FALSE(KOLTLogger::Instance().IsEnabled());
}

}  // namespace
