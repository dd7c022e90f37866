/*
 * Checks searching, copying, comparing and filling target memory, all built on the target's plain
 * memory reads and writes. Each test puts bytes into a fake target, runs one operation, and
 * compares the results with the recorded reads and writes, so the size and number of accesses are
 * fixed as well. Output arguments are preset to odd values such as 7, 99 or 0xDEAD, which shows
 * whether an operation left them alone. Bad sizes and null pointers must be refused before memory
 * is touched.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/CKOLTDefault.h"
#include "tests/core/DefaultObjectExpectations.h"
#include "tests/support/FakeKOLT.h"

namespace {

s_KOLTaddr Address(uint64_t offset, uint32_t kind = KOLT_ADDR_LINEAR, uint16_t segment = 0) {
  s_KOLTaddr address{};
  address.kind = kind;
  address.offset = offset;
  address.segment = segment;
  return address;
}

class MemoryUtilitiesTest : public ::testing::Test {
 protected:
  std::string LastError() {
    const char* text = nullptr;
    target.GetLastError(&text);
    return text;
  }
  FakeKOLT target;
};

// One search with the reads it must issue. The range is given by start and length, and patternAt
// may lie outside it to build a search that fails.
struct SearchCase {
  const char* name;
  uint64_t start;
  uint32_t length;
  std::vector<uint8_t> pattern;
  uint64_t patternAt;  // where the pattern's bytes are put
  bool found;
  uint64_t foundAt;
  std::vector<std::string> reads;
};

void PrintTo(const SearchCase& row, std::ostream* out) {
  *out << row.name;
}

class SearchMemTest : public ::testing::TestWithParam<SearchCase> {};

// The window is four pattern sizes long, but only start positions in its first half are tried. It
// then moves up by half, keeps the upper half and reads just the new bytes. With a two-byte
// pattern it reads 8 bytes at 0x1000, then 4 at 0x1008, then 4 at 0x100c.
TEST_P(SearchMemTest, SlidesAWindowOfFourPatternSizes) {
  const SearchCase& c = GetParam();
  FakeKOLT target;
  // The background goes in first, since it would otherwise overwrite the pattern.
  target.linear.Write(c.start, std::vector<uint8_t>(64, 0x11));
  target.linear.Write(c.patternAt, c.pattern);

  // A segmented start address shows that the result keeps the kind and segment of the start and
  // changes only the offset.
  s_KOLTaddr start = Address(c.start, KOLT_ADDR_SEGMENT_OFFSET, 0x33);
  uint32_t found = 7;
  s_KOLTaddr foundAt = Address(0xDEAD);
  EXPECT_EQ(target.SearchMem(&start, c.length, c.pattern.data(),
                             static_cast<uint32_t>(c.pattern.size()), &found, &foundAt),
            KOLT_OK);
  // The call returns KOLT_OK whether or not the pattern was found. This flag carries the answer:
  // KOLT_OK for a match, 0 for none.
  EXPECT_EQ(found, c.found ? static_cast<uint32_t>(KOLT_OK) : 0u);
  if (c.found) {
    EXPECT_EQ(foundAt.offset, c.foundAt);
    EXPECT_EQ(foundAt.kind, static_cast<uint32_t>(KOLT_ADDR_SEGMENT_OFFSET));
    EXPECT_EQ(foundAt.segment, 0x33);
  } else {
    EXPECT_EQ(foundAt.offset, 0xDEADu);
  }
  EXPECT_EQ(target.Calls(), c.reads);
}

// A match at 0x1004 already lies in the first eight bytes read, yet it is reported only after the
// second read, because the first window tries just 0x1000 to 0x1003. The empty range has its
// pattern right at the start, so trying even one position would wrongly find it. Without a match,
// a range of 10 still reads up to 0x100f, since windows are not cut to the range.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SearchMemTest,
    ::testing::Values(
        SearchCase{"EmptyRangeReadsNothing", 0x1000, 0, {0xAB, 0xCD}, 0x1000, false, 0, {}},
        SearchCase{"MatchInTheSecondWindow",
                   0x1000,
                   10,
                   {0xAB, 0xCD},
                   0x1004,
                   true,
                   0x1004,
                   {"ReadMem(1:0x1000,8)", "ReadMem(1:0x1008,4)"}},
        SearchCase{"MatchAfterTheWindowMoved",
                   0x1000,
                   20,
                   {0xAB, 0xCD},
                   0x1009,
                   true,
                   0x1009,
                   {"ReadMem(1:0x1000,8)", "ReadMem(1:0x1008,4)", "ReadMem(1:0x100c,4)"}},
        SearchCase{"NoMatchReadsWholeWindows",
                   0x1000,
                   10,
                   {0xAB, 0xCD},
                   0x2000,
                   false,
                   0,
                   {"ReadMem(1:0x1000,8)", "ReadMem(1:0x1008,4)", "ReadMem(1:0x100c,4)"}},
        // A match may reach past the range; its first byte lies inside it.
        SearchCase{"MatchReachingPastTheRange",
                   0x1000,
                   1,
                   {1, 2, 3, 4},
                   0x1000,
                   true,
                   0x1000,
                   {"ReadMem(1:0x1000,16)"}},
        SearchCase{"MatchStartingPastTheRange",
                   0x1000,
                   1,
                   {1, 2, 3, 4},
                   0x1001,
                   false,
                   0,
                   {"ReadMem(1:0x1000,16)"}},
        // The pattern would pass the top of the address space: the search ends, not wraps.
        SearchCase{"PatternWouldPassTheTop",
                   0xFFFFFFFFFFFFFFFEull,
                   1,
                   {0x11, 0x11, 0x11, 0x11},
                   0xFFFFFFFFFFFFFFFEull,
                   false,
                   0,
                   {"ReadMem(1:0xfffffffffffffffe,16)"}}),
    CaseName());

// The window size is four times the pattern size. For 0x40000000 that is 2^32, which wraps to 0 in
// 32 bits, so the size is refused. The pattern here really has 8 bytes, which means the refusal
// must also come before the pattern is read.
TEST_F(MemoryUtilitiesTest, SearchRefusesUnsafeSizesBeforeTouchingMemory) {
  const std::vector<uint8_t> pattern(8, 0xAB);
  s_KOLTaddr start = Address(0x1000);
  s_KOLTaddr foundAt = Address(0);
  uint32_t found = 7;
  struct Refused {
    const uint8_t* pattern;
    uint32_t patternSize;
  };
  for (const Refused& r :
       {Refused{pattern.data(), 0}, Refused{pattern.data(), 0x40000000}, Refused{nullptr, 2}}) {
    EXPECT_EQ(target.SearchMem(&start, 16, r.pattern, r.patternSize, &found, &foundAt),
              KOLT_FAILED);
    EXPECT_EQ(LastError(), "A parameter to the target access module was invalid");
  }
  // A place for the found address is required from the start, not only once there is a match.
  EXPECT_EQ(target.SearchMem(&start, 16, pattern.data(), 2, &found, nullptr), KOLT_FAILED);
  EXPECT_TRUE(target.Calls().empty());
  EXPECT_EQ(found, 7u);
}

TEST_F(MemoryUtilitiesTest, SearchReadFailureLeavesTheResultsAlone) {
  target.FailCall("ReadMem", KOLT_FAILED, 1);
  const std::vector<uint8_t> pattern = {0xAB, 0xCD};
  s_KOLTaddr start = Address(0x1000);
  s_KOLTaddr foundAt = Address(0xDEAD);
  uint32_t found = 7;
  // A failed read gives an error, not a "not found" answer, so both outputs keep their preset
  // values.
  EXPECT_EQ(target.SearchMem(&start, 100, pattern.data(), 2, &found, &foundAt), KOLT_FAILED);
  EXPECT_EQ(LastError(), "Unable to Search target memory: unable to read buffer");
  EXPECT_EQ(found, 7u);
  EXPECT_EQ(foundAt.offset, 0xDEADu);
}

TEST_F(MemoryUtilitiesTest, CopyReadsWholeRangeBeforeWriting) {
  target.linear.Write(0x1000, {1, 2, 3, 4, 5, 6});
  s_KOLTaddr source = Address(0x1000);
  // The six source bytes end at 0x1005 and the destination starts at 0x1002. Copying forward in
  // small pieces would overwrite bytes 3 to 6 before they were read; one full read ahead of the
  // write keeps them.
  s_KOLTaddr destination = Address(0x1002);  // overlapping
  EXPECT_EQ(target.CopyMem(&destination, &source, 6), KOLT_OK);
  EXPECT_EQ(target.linear.Read(0x1000, 8), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(target.Calls(),
            (std::vector<std::string>{"ReadMem(0:0x1000,6)", "WriteMem(0:0x1002,6)"}));
}

TEST_F(MemoryUtilitiesTest, CopyFailures) {
  s_KOLTaddr source = Address(0x1000);
  s_KOLTaddr destination = Address(0x2000);
  target.FailCall("WriteMem");
  EXPECT_EQ(target.CopyMem(&destination, &source, 4), KOLT_FAILED);
  EXPECT_EQ(LastError(), "Unable to Copy target memory: unable to write buffer");

  FakeKOLT unreadable;
  unreadable.FailCall("ReadMem");
  EXPECT_EQ(unreadable.CopyMem(&destination, &source, 4), KOLT_FAILED);
  const char* text = nullptr;
  unreadable.GetLastError(&text);
  EXPECT_STREQ(text, "Unable to Copy target memory: unable to read buffer");
  // A failed read must stop the copy, or the destination would receive bytes that never came from
  // the source.
  EXPECT_TRUE(unreadable.CallsOf("WriteMem").empty());
}

TEST_F(MemoryUtilitiesTest, CompareFindsTheFirstDifference) {
  target.linear.Write(0x1000, {1, 2, 3, 4});
  target.linear.Write(0x2000, {1, 2, 3, 4});
  target.linear.Write(0x3000, {1, 2, 3, 5});
  s_KOLTaddr first = Address(0x1000);
  s_KOLTaddr same = Address(0x2000);
  s_KOLTaddr other = Address(0x3000);
  // One comparison against the range at 0x1000. A firstDifference of 99 means the output is left
  // untouched, which is the rule when the ranges are equal.
  struct Comparison {
    s_KOLTaddr* second;
    uint32_t length;
    uint32_t equal;
    uint32_t firstDifference;
  };
  // The range at 0x3000 differs only in byte 3. Length 4 therefore reports index 3, length 3 ends
  // just before it and counts as equal, and length 0 is equal as well.
  for (const Comparison& c :
       {Comparison{&same, 4, KOLT_OK, 99}, Comparison{&other, 4, 0, 3},
        Comparison{&other, 3, KOLT_OK, 99}, Comparison{&other, 0, KOLT_OK, 99}}) {
    uint32_t equal = 7;
    uint32_t firstDifference = 99;
    EXPECT_EQ(target.CompareMem(&first, c.second, c.length, 0, &equal, &firstDifference), KOLT_OK);
    EXPECT_EQ(equal, c.equal) << c.length;
    EXPECT_EQ(firstDifference, c.firstDifference) << c.length;
  }
}

TEST_F(MemoryUtilitiesTest, CompareReadFailuresNameTheRange) {
  s_KOLTaddr first = Address(0x1000);
  s_KOLTaddr second = Address(0x2000);
  uint32_t equal = 7;
  uint32_t firstDifference = 99;
  // The address inside the call text decides which of the two reads fails, and the error text must
  // name that same range.
  target.FailCall("ReadMem(0:0x2000,4)");
  EXPECT_EQ(target.CompareMem(&first, &second, 4, 0, &equal, &firstDifference), KOLT_FAILED);
  EXPECT_EQ(LastError(), "Unable to Compare target memory: unable to read second range");
  target.FailCall("ReadMem(0:0x1000,4)");
  EXPECT_EQ(target.CompareMem(&first, &second, 4, 0, &equal, &firstDifference), KOLT_FAILED);
  EXPECT_EQ(LastError(), "Unable to Compare target memory: unable to read first range");
  EXPECT_EQ(equal, 7u);
  EXPECT_EQ(firstDifference, 99u);
}

TEST_F(MemoryUtilitiesTest, FillWritesThePatternRepeatedInOneWrite) {
  const uint8_t pattern[] = {0xAB, 0xCD};
  s_KOLTaddr address = Address(0x1000);
  // The count is a number of repetitions, not of bytes: 3 times a two-byte pattern writes 6 bytes.
  EXPECT_EQ(target.FillMem(&address, 3, pattern, 2), KOLT_OK);
  // Reads one byte more than was filled, to show that the write stops after the sixth.
  EXPECT_EQ(target.linear.Read(0x1000, 7),
            (std::vector<uint8_t>{0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0x00}));
  EXPECT_EQ(target.Calls(), std::vector<std::string>{"WriteMem(0:0x1000,6)"});

  // Count 0 still writes (0 bytes) and answers what the write answers.
  target.ClearCalls();
  target.FailCall("WriteMem");
  EXPECT_EQ(target.FillMem(&address, 0, pattern, 2), KOLT_FAILED);
  EXPECT_EQ(target.Calls(), std::vector<std::string>{"WriteMem(0:0x1000,0)"});
  EXPECT_EQ(LastError(), "") << "the write's own failure is no exception of FillMem";
}

TEST_F(MemoryUtilitiesTest, FillRefusesSizesThatOverflowAndMissingPatterns) {
  // The buffer really holds 0x10000 bytes, so only the product is at fault: 0x10000 repetitions of
  // 0x10000 bytes make 2^32, which wraps to 0 in 32 bits.
  const std::vector<uint8_t> pattern(0x10000, 0xAB);
  s_KOLTaddr address = Address(0x1000);
  EXPECT_EQ(target.FillMem(&address, 0x10000, pattern.data(), 0x10000), KOLT_FAILED);
  EXPECT_EQ(LastError(), "A parameter to the target access module was invalid");
  EXPECT_EQ(target.FillMem(&address, 2, nullptr, 4), KOLT_FAILED);
  EXPECT_EQ(LastError(), "A parameter to the target access module was invalid");
  // Neither refused call got as far as a write, not even one of 0 bytes.
  EXPECT_TRUE(target.Calls().empty());
}

}  // namespace
