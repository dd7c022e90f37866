/*
 * Checks the fixed-width hex texts for numbers and segment:offset pairs, and the dump of a byte
 * array cut to a bit count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/HexFormat.h"

namespace {

TEST(HexFormatTest, FixedWidthNumbers) {
  EXPECT_EQ(FormatHex32(0xAB), "0x000000AB");
  EXPECT_EQ(FormatHex32(0xFFFFFFFF), "0xFFFFFFFF");
  EXPECT_EQ(FormatHex64(0), "0x0000000000000000");
  EXPECT_EQ(FormatHex64(0xFEDCBA9876543210ull), "0xFEDCBA9876543210");
  EXPECT_EQ(FormatSegmentOffset(0x10, 0x1234), "0x0010:0000000000001234");
  EXPECT_EQ(FormatSegmentOffset(0xFFFF, 0xFFFFFFFFFFFFFFFFull), "0xFFFF:FFFFFFFFFFFFFFFF");
}

struct BytesCase {
  std::vector<uint8_t> bytes;
  uint64_t bitCount;
  bool reverse;
  std::string expected;
};

// 12 bits of 01 AB keep the low half of the last byte, 0B. Whole bytes are followed by a space,
// but a partial byte ending a forward dump is not; reversed, every byte has one and the partial
// byte comes first.
TEST(HexFormatTest, BytesForwardReversedAndPartial) {
  const std::vector<BytesCase> cases = {
      {{0x01, 0xAB}, 16, false, "01 AB "},
      {{0x01, 0xAB}, 12, false, "01 0B"},
      {{0x01, 0xAB}, 12, true, "0B 01 "},
      {{0x01, 0xAB}, 16, true, "AB 01 "},
      {{0xFF}, 3, false, "07"},
      {{0xFF}, 3, true, "07 "},
      {{0x12}, 0, false, ""},
      {{0x0f, 0x1e, 0x2d}, 24, false, "0F 1E 2D "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatHexBytes(c.bytes.data(), c.bitCount, c.reverse), c.expected)
        << c.bitCount << " bits, reverse " << c.reverse;
  }
}

}  // namespace
