/*
 * Checks the table that turns a register id into a name, for the 64-bit and the 32-bit set.
 * Sampled rows fix the names, a sweep over the ids shows which ones have none, and a last test
 * passes a set that does not exist. Failed lookups must throw code 52 and leave one log line each,
 * so the tests count lines in a log capture next to catching the exceptions.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "vesk/RegisterService.h"

namespace {

using KOLTVESK::kRegisterNames32Bit;
using KOLTVESK::kRegisterNames64Bit;
using KOLTVESK::RegisterService;

std::vector<std::string> LinesContaining(const KoltLogCapture& log, const std::string& text) {
  std::vector<std::string> matching;
  for (const std::string& line : log.Lines()) {
    if (line.find(text) != std::string::npos) matching.push_back(line);
  }
  return matching;
}

// The name starts as "stale", so a lookup that returned without writing it would be noticed by the
// comparison with a real name. An exception passes through to the caller.
std::string NameOf(std::uint32_t id, std::uint32_t set) {
  std::string name = "stale";
  RegisterService::GetRegName(static_cast<kolt_e_regid>(id), name, set);
  return name;
}

// The two names differ for few ids: 170 is rcx or ecx and 184 is rip or eip, but 176 is r8 and 185
// is rflags in both sets.
struct NameRow {
  std::uint32_t id;
  const char* name64;
  const char* name32;
};

// The first and last id of every row of the table, and every id whose name differs by set.
const NameRow kNameRows[] = {
    {0, "eax", "eax"},        {1, "ecx", "ecx"},         {7, "edi", "edi"},
    {8, "al", "al"},          {16, "cx", "cx"},          {17, "dl", "dl"},
    {24, "fl", "fl"},         {25, "eflags", "eflags"},  {27, "eip", "eip"},
    {30, "cs", "cs"},         {37, "dslim", "dslim"},    {38, "ss", "ss"},
    {45, "eslim", "eslim"},   {46, "fs", "fs"},          {53, "gslim", "gslim"},
    {54, "hsar", "hsar"},     {56, "hslim", "hslim"},    {57, "cr0", "cr0"},
    {61, "cr4", "cr4"},       {62, "dr0", "dr0"},        {69, "dr7", "dr7"},
    {70, "gdtbas", "gdtbas"}, {73, "idtlim", "idtlim"},  {74, "ldtsel", "ldtsel"},
    {77, "ldtar", "ldtar"},   {78, "tr", "tr"},          {81, "tssar", "tssar"},
    {94, "fcs", "fcs"},       {96, "fea", "fea"},        {97, "st0", "st0"},
    {104, "st7", "st7"},      {108, "pdr", "pdr"},       {110, "mm0", "mm0"},
    {117, "mm7", "mm7"},      {118, "fcr", "fcr"},       {121, "fip", "fip"},
    {123, "fop", "fop"},      {124, "mm0", "mm0"},       {131, "mm7", "mm7"},
    {132, "xmm0", "xmm0"},    {147, "xmm15", "xmm15"},   {148, "mxcsr", "mxcsr"},
    {149, "ymm0", "ymm0"},    {164, "ymm15", "ymm15"},   {168, "rax", "eax"},
    {169, "rbx", "ebx"},      {170, "rcx", "ecx"},       {171, "rdx", "edx"},
    {172, "rsi", "esi"},      {173, "rdi", "edi"},       {174, "rsp", "esp"},
    {175, "rbp", "ebp"},      {176, "r8", "r8"},         {183, "r15", "r15"},
    {184, "rip", "eip"},      {185, "rflags", "rflags"}, {187, "cr8", "cr8"},
};

TEST(RegisterNamesTest, NamesEveryRowInBothSets) {
  for (const NameRow& row : kNameRows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(NameOf(row.id, kRegisterNames64Bit), row.name64);
    EXPECT_EQ(NameOf(row.id, kRegisterNames32Bit), row.name32);
  }
}

// The ids that name no register; every other id from 0 to 187 has a name in both sets.
std::set<std::uint32_t> UnnamedIds() {
  // Five single ids and three runs of 12, 3 and 3 make 23 gaps, which leaves 165 named ids out of
  // the 188 from 0 to 187. An id that gets a name has to be taken out here, or the sweep below
  // fails.
  std::set<std::uint32_t> ids = {28, 29, 109, 122, 186};
  for (std::uint32_t id = 82; id <= 93; ++id) ids.insert(id);
  for (std::uint32_t id = 105; id <= 107; ++id) ids.insert(id);
  for (std::uint32_t id = 165; id <= 167; ++id) ids.insert(id);
  return ids;
}

TEST(RegisterNamesTest, GapsAndIdsPastTheTableThrow52AfterTheirLogLine) {
  KoltLogCapture log;
  const std::set<std::uint32_t> unnamed = UnnamedIds();
  // The sweep runs to 190, so 188, 189 and 190 test the ids just behind the end of the table.
  for (std::uint32_t id = 0; id <= 190; ++id) {
    for (std::uint32_t set : {kRegisterNames32Bit, kRegisterNames64Bit}) {
      SCOPED_TRACE(testing::Message() << "id " << id << " set " << set);
      const bool named = id <= 187 && unnamed.count(id) == 0;
      if (named) {
        EXPECT_FALSE(NameOf(id, set).empty());
        continue;
      }
      try {
        NameOf(id, set);
        // ADD_FAILURE lets the loop go on, so one run reports all the wrong ids; FAIL would stop
        // at the first.
        ADD_FAILURE() << "no exception";
      } catch (const KOLTStdException& failure) {
        EXPECT_EQ(failure.Code(), 52u);
        EXPECT_EQ(failure.Detail(), "");
      }
    }
  }
  // Id 186 is tried once in each set, hence two lines.
  EXPECT_EQ(LinesContaining(log, "Unknown register ID: 186").size(), 2u);
  // An id that does not fit a signed 32-bit number is logged as the negative number it reads as.
  try {
    // The bits of 0xFFFFFFFF read as a signed 32-bit number are -1, which is the number the log
    // line must show.
    NameOf(0xFFFFFFFF, kRegisterNames64Bit);
    ADD_FAILURE() << "no exception";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 52u);
  }
  EXPECT_EQ(LinesContaining(log, "Unknown register ID: -1").size(), 1u);
}

// The ids cover a plain name, two names that differ by set, and the gap 28. Since 28 leaves no
// line about an unknown id either, the set must be tested before the id.
TEST(RegisterNamesTest, AnyOtherSetThrows52AfterItsLogLineWhateverTheId) {
  KoltLogCapture log;
  for (std::uint32_t id : {0u, 170u, 184u, 28u}) {
    std::string name = "stale";
    try {
      // The method is called directly and not through NameOf, because the test has to see the name
      // after the exception: the old text must be gone and the string empty.
      RegisterService::GetRegName(static_cast<kolt_e_regid>(id), name, 2);
      ADD_FAILURE() << "no exception for id " << id;
    } catch (const KOLTStdException& failure) {
      EXPECT_EQ(failure.Code(), 52u);
    }
    EXPECT_EQ(name, "");
  }
  EXPECT_EQ(LinesContaining(log, "Unknown register type: 2").size(), 4u);
  EXPECT_TRUE(LinesContaining(log, "Unknown register ID").empty());
}

}  // namespace
