/*
 * Routes each port access by number to the configuration address latch, the configuration data
 * window, the reset port or a plain stored value. A configuration access takes two steps: a
 * four-byte write to 0xCF8 sets the latch, then 0xCFC to 0xCFF reaches the function it selects.
 */
#include "sim/model/IoSpace.h"

namespace vesksim {

namespace {
constexpr uint32_t kPciAddress = 0xCF8;
constexpr uint32_t kPciData = 0xCFC;
constexpr uint32_t kResetControl = 0xCF9;

// Width 1 gives 0xFF and width 2 gives 0xFFFF; 4 is handled apart because shifting a 32-bit value
// by 32 is undefined.
uint32_t WidthMask(uint32_t width) {
  return width >= 4 ? 0xFFFFFFFFu : (uint32_t{1} << (8 * width)) - 1;
}
}  // namespace

std::array<uint8_t, 256>& IoSpace::Function(uint32_t bus, uint32_t device, uint32_t function) {
  const uint32_t key = ((bus & 0xFF) << 8) | ((device & 0x1F) << 3) | (function & 7);
  // An existing function keeps its bytes; the key matches bits 23 to 8 of the latch.
  auto [entry, added] = functions_.try_emplace(key);
  if (added) entry->second.fill(0);
  return entry->second;
}

uint32_t IoSpace::Read(uint32_t port, uint32_t width) const {
  if (port >= kPciAddress && port < kPciAddress + 4 && port != kResetControl) {
    return (latch_ >> (8 * (port - kPciAddress))) & WidthMask(width);
  }
  if (port >= kPciData && port < kPciData + 4) {
    auto function = functions_.find(FunctionKey(latch_));
    if ((latch_ & 0x80000000u) == 0 || function == functions_.end()) return WidthMask(width);
    // The latch selects the dword and the port the byte in it: register 0x10 through port 0xCFE is
    // offset 0x12.
    const uint32_t offset = (latch_ & 0xFC) + (port - kPciData);
    uint32_t value = 0;
    for (uint32_t i = 0; i < width && offset + i < 256; ++i) {
      value |= uint32_t{function->second[offset + i]} << (8 * i);
    }
    return value;
  }
  auto found = ports_.find(port);
  return (found == ports_.end() ? 0xFFFFFFFFu : found->second) & WidthMask(width);
}

bool IoSpace::Write(uint32_t port, uint32_t width, uint32_t value) {
  // Logged before masking and routing, so resets and writes to absent functions appear too.
  writes_.push_back({port, width, value});
  value &= WidthMask(width);
  if (port == kResetControl && width == 1) return (value & 0x4) != 0;
  if (port == kPciAddress && width == 4) {
    latch_ = value;
    return false;
  }
  if (port >= kPciData && port < kPciData + 4) {
    auto function = functions_.find(FunctionKey(latch_));
    if ((latch_ & 0x80000000u) == 0 || function == functions_.end()) return false;
    const uint32_t offset = (latch_ & 0xFC) + (port - kPciData);
    for (uint32_t i = 0; i < width && offset + i < 256; ++i) {
      function->second[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return false;
  }
  // A new port starts as all ones, so writing byte 0x12 leaves 0xFFFFFF12.
  uint32_t& stored = ports_.try_emplace(port, 0xFFFFFFFFu).first->second;
  stored = (stored & ~WidthMask(width)) | value;
  return false;
}

}  // namespace vesksim
