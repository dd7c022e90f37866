/*
 * Checks the tables that turn enum names into values and back. The two ways in treat an unknown
 * name differently: getCoreGroup logs a line and answers COREGROUP_UNKNOWN, while FromString
 * throws the table's EnumHelpError. In the other direction, ToString gives an empty string for a
 * value without a name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/EnumNameTables.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/core/LogExpectations.h"

namespace {

// GPC and COREGROUP are two names of one value, as are MIRK and HARL. A successful lookup must
// leave the log empty.
TEST(CoreGroupTest, NamesInAnyLetterCase) {
  const std::vector<std::pair<std::string, CoreGroup>> cases = {
      {"gpc", COREGROUP_GPC},       {"Gpc", COREGROUP_GPC},   {"COREGROUP", COREGROUP_GPC},
      {"coreGroup", COREGROUP_GPC}, {"talv", COREGROUP_TALV}, {"Orn", COREGROUP_ORN},
      {"mirk", COREGROUP_MIRK},     {"harl", COREGROUP_MIRK}, {"MEMSS", COREGROUP_MEMSS},
  };
  KoltLogCapture capture;
  for (const auto& [name, group] : cases) EXPECT_EQ(getCoreGroup(name), group) << name;
  EXPECT_TRUE(capture.Lines().empty());
}

TEST(CoreGroupTest, UnknownNamesGiveZeroAndOneLogLineEach) {
  // Bytes of 0x80 and above are no letters: they are compared as they are, never upper-cased.
  const std::vector<std::string> names = {"", "CPU", "gpc ", "g\xC3\xA9pc", "\xFF\x80"};
  KoltLogCapture capture;
  // A trailing space is not trimmed, so "gpc " is as unknown as the empty name.
  for (const auto& name : names) EXPECT_EQ(getCoreGroup(name), COREGROUP_UNKNOWN) << name;
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), names.size());
  EXPECT_TRUE(MatchesLine(lines[1], R"(getCoreGroup \d+: Coregroup not found for: CPU)"))
      << lines[1];
  EXPECT_TRUE(MatchesLine(lines[0], R"(getCoreGroup \d+: Coregroup not found for: )")) << lines[0];
}

// An alias does not survive a round trip: gpc is read as COREGROUP_GPC, which is written as
// COREGROUP. 0 and 6 have no name.
TEST(CoreGroupTest, ValuesAnswerWithTheirCanonicalNames) {
  const auto& groups = EnumStringConversion<CoreGroup>::Instance();
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0, ""}, {1, "COREGROUP"}, {2, "TALV"}, {3, "ORN"}, {4, "MIRK"}, {5, "MEMSS"}, {6, ""},
  };
  for (const auto& [value, name] : cases) {
    EXPECT_EQ(groups.ToString(static_cast<CoreGroup>(value)), name) << value;
  }
}

TEST(DbssStateTest, ConvertsBothWays) {
  const auto& states = EnumStringConversion<DbssState>::Instance();
  EXPECT_EQ(states.FromString("on"), DBSS_ON);
  EXPECT_EQ(states.FromString("Undefined"), DBSS_UNDEFINED);
  EXPECT_EQ(states.ToString(DBSS_OFF), "OFF");
  EXPECT_EQ(states.ToString(static_cast<DbssState>(3)), "");
}

TEST(EnumStringConversionTest, UnknownNamesAndEmptyTablesAreErrors) {
  using Conversion = EnumStringConversion<DbssState>;
  try {
    Conversion::Instance().FromString("MAYBE");
    FAIL() << "no error for an unknown name";
  } catch (const Conversion::EnumHelpError& error) {
    EXPECT_STREQ(error.what(), "Missing key value in the map for the enum: enum DbssState");
  }
  // EnumHelpError is nested in the class template, so each enum has its own error type and needs
  // its own catch clause.
  try {
    EnumStringConversion<CoreGroup>::Instance().FromString("x");
    FAIL() << "no error for an unknown name";
  } catch (const EnumStringConversion<CoreGroup>::EnumHelpError& error) {
    EXPECT_STREQ(error.what(), "Missing key value in the map for the enum: enum CoreGroup");
  }
  try {
    // Building a table directly, without Instance, shows that the constructor itself rejects empty
    // maps.
    Conversion table("enum DbssState", {}, {});
    FAIL() << "no error for an empty table";
  } catch (const Conversion::EnumHelpError& error) {
    EXPECT_STREQ(error.what(), "Empty map for enum: enum DbssState");
  }
}

}  // namespace
