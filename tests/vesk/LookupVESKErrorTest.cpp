/*
 * Checks how a library error and its message turn into a numeric code, and what each lookup writes
 * to the log. A table of rows feeds one parameterized test that compares the returned code alone,
 * so a failing row is reported by itself. A second test makes three lookups under a log capture
 * and then checks the number, order and text of the lines.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/KoltLogCapture.h"
#include "vesk/LookupVESKError.h"

namespace {

// One row holds the two inputs and the expected result. The message pointer is stored without a
// copy, so a row needs text that lives as long as the test run, such as a literal.
struct MappingCase {
  std::uint32_t error;
  const char* message;
  std::uint32_t code;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to describe a row;
// without it a failure would show raw bytes. Switching back to std::dec keeps the code decimal, as
// in 0x80000013 "No usable probes available" -> 13.
void PrintTo(const MappingCase& c, std::ostream* os) {
  *os << std::hex << "0x" << c.error << " \"" << c.message << "\" -> " << std::dec << c.code;
}

class LookupVESKErrorMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(LookupVESKErrorMapping, GivesTheCodeOfTheFirstMatchingRow) {
  const MappingCase& c = GetParam();
  EXPECT_EQ(KOLTVESK::lookupVESKError(c.error, c.message), c.code);
}

// The letter case counts: the probes text starting with a small "n" is expected to give 20 and not
// 13.
constexpr const char* kBridge = "ZORV bridge connection is not established";
constexpr const char* kProbes = "No usable probes available";

// The code 20 is the expected answer when no row matches. The neighbours catch a row that was
// widened by one: 0x80020006 gives 52, but 0x80020007 must already give 20.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, LookupVESKErrorMapping,
    ::testing::Values(
        MappingCase{0, "", 0}, MappingCase{0x80000001, "", 1}, MappingCase{0x80000010, "", 1},
        MappingCase{0x80000011, "", 1}, MappingCase{0x80000007, "", 15},
        MappingCase{0x80000009, "", 34}, MappingCase{0x8000000C, "", 34},
        MappingCase{0x8000000A, "", 55}, MappingCase{0x8000000B, "", 55},
        MappingCase{0x8000000E, "", 14},
        // The connection error: only the message tells the three apart, bridge text first.
        MappingCase{0x80000013,
                    "x ZORV bridge connection is not established; No usable probes "
                    "available",
                    12},
        MappingCase{0x80000013, kBridge, 12}, MappingCase{0x80000013, kProbes, 13},
        MappingCase{0x80000013, "no usable probes available", 20}, MappingCase{0x80000013, "", 20},
        MappingCase{0x80020000, "", 43}, MappingCase{0x80020001, "", 43},
        MappingCase{0x80020002, "", 43}, MappingCase{0x80020003, "", 43},
        MappingCase{0x80020004, "", 43}, MappingCase{0x80020005, "", 53},
        MappingCase{0x80020006, "", 52}, MappingCase{0x80040000, "", 34},
        MappingCase{0x80040003, "", 34}, MappingCase{0x80040006, "", 34},
        MappingCase{0x80040007, "", 34}, MappingCase{0x80040009, "", 33},
        MappingCase{0x80070002, "", 34}, MappingCase{0x80080002, "", 55},
        MappingCase{0x80090000, "", 52}, MappingCase{0x800A0000, "", 36},
        MappingCase{0x800A0001, "", 54}, MappingCase{0x800D0000, "", 54},
        MappingCase{0x800E0000, "", 1}, MappingCase{0x800E0001, "", 1},
        MappingCase{0x800E0002, "", 1}, MappingCase{0x80160000, "", 31},
        // Neighbours of the rows and values outside the table.
        MappingCase{0x80000000, "", 20}, MappingCase{0x80000002, "", 20},
        MappingCase{0x8000000D, "", 20}, MappingCase{0x8000000F, "", 20},
        MappingCase{0x80000012, "", 20}, MappingCase{0x80020007, "", 20},
        MappingCase{0x80040001, "", 20}, MappingCase{0x80040008, "", 20},
        MappingCase{0x800E0003, "", 20}, MappingCase{0x80160001, "", 20},
        MappingCase{5, kBridge, 20}, MappingCase{0x00000013, kProbes, 20},
        MappingCase{0xFFFFFFFF, "", 20}));

// Widening to 64 bits copies bit 31 upwards, so 0x800A0000 is shown as 0xFFFFFFFF800A0000, while
// 0x5 gets leading zeros.
TEST(LookupVESKErrorLog, ShowsTheErrorSignExtendedThenTheMessageForEveryCall) {
  KoltLogCapture log;

  KOLTVESK::lookupVESKError(0x800A0000, "thread is running");
  KOLTVESK::lookupVESKError(0x80000013, kProbes);
  KOLTVESK::lookupVESKError(0x5, "");

  const std::vector<std::string> lines = log.Lines();
  // An ASSERT stops the test here, because the lines are indexed below and a short vector would be
  // read past its end.
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_NE(line.find(" KOLTVESK::lookupVESKError "), std::string::npos) << line;
  }
  EXPECT_NE(lines[0].find(": VESK error: 0xFFFFFFFF800A0000 -> thread is running"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(": VESK error: 0xFFFFFFFF80000013 -> No usable probes available"),
            std::string::npos)
      << lines[1];
  // An empty message still leaves the arrow and the blank after it.
  EXPECT_NE(lines[2].find(": VESK error: 0x0000000000000005 -> "), std::string::npos) << lines[2];
}

}  // namespace
