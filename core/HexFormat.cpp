/*
 * Builds each text by appending hexadecimal digits to a string, with one helper that fixes the
 * width for every format.
 */
#include "core/HexFormat.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Goes from the highest digit down: 0x1F with 4 digits uses shifts 12, 8, 4 and 0 and gives
// "001F". Higher bits are dropped.
void AppendHex(std::string& text, uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text += kDigits[(value >> shift) & 0xF];
  }
}

}  // namespace

std::string FormatHex32(uint32_t value) {
  std::string text = "0x";
  AppendHex(text, value, 8);
  return text;
}

std::string FormatHex64(uint64_t value) {
  std::string text = "0x";
  AppendHex(text, value, 16);
  return text;
}

std::string FormatSegmentOffset(uint16_t segment, uint64_t offset) {
  std::string text = "0x";
  AppendHex(text, segment, 4);
  text += ':';
  AppendHex(text, offset, 16);
  return text;
}

std::string FormatHexBytes(const uint8_t* bytes, uint64_t bitCount, bool reverse) {
  const uint64_t full = bitCount / 8;
  const unsigned rest = static_cast<unsigned>(bitCount % 8);
  std::string text;
  if (bytes == nullptr) return text;
  // For 12 bits, full is 1, rest is 4 and the mask 0xF. Call it only when rest is not 0, or it
  // reads past the last byte.
  const auto partial = [&] { return static_cast<uint8_t>(bytes[full] & ((1u << rest) - 1)); };
  if (!reverse) {
    for (uint64_t i = 0; i < full; ++i) {
      AppendHex(text, bytes[i], 2);
      text += ' ';
    }
    if (rest != 0) AppendHex(text, partial(), 2);
  } else {
    if (rest != 0) {
      AppendHex(text, partial(), 2);
      text += ' ';
    }
    for (uint64_t i = full; i > 0; --i) {
      AppendHex(text, bytes[i - 1], 2);
      text += ' ';
    }
  }
  return text;
}
