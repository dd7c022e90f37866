// Upper-case, zero-filled hexadecimal texts for the logs.
#pragma once

#include <cstdint>
#include <string>

// "0x" and 8 digits.
std::string FormatHex32(uint32_t value);
// "0x" and 16 digits.
std::string FormatHex64(uint64_t value);
// "0x", the segment in 4 digits, ":", the offset in 16 digits.
std::string FormatSegmentOffset(uint16_t segment, uint64_t offset);
// Full bytes as digit pairs each followed by a blank; a partial last byte (bitCount not a
// multiple of 8) masked to its bits, without a blank. Reversed: the partial byte first (with a
// blank), then the full bytes from the last to the first.
std::string FormatHexBytes(const uint8_t* bytes, uint64_t bitCount, bool reverse);
