#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/VeskSimControl.h"

namespace vesksim {

// I/O ports: plain ports by number, PCI configuration behind 0xCF8 (address latch) and
// 0xCFC..0xCFF (data), and the log of every port write.
class IoSpace {
 public:
  uint32_t Read(uint32_t port, uint32_t width) const;
  // Returns true when the write asks for a platform reset (port 0xCF9, reset bit 2 set).
  bool Write(uint32_t port, uint32_t width, uint32_t value);

  void SetPort(uint32_t port, uint32_t value) { ports_[port] = value; }
  // Makes the function exist (configuration reads no longer answer all ones).
  std::array<uint8_t, 256>& Function(uint32_t bus, uint32_t device, uint32_t function);
  const std::vector<VeskSim_PortWrite>& Writes() const { return writes_; }

 private:
  static uint32_t FunctionKey(uint32_t latch) { return (latch >> 8) & 0xFFFF; }
  std::map<uint32_t, uint32_t> ports_;
  uint32_t latch_ = 0;
  std::map<uint32_t, std::array<uint8_t, 256>> functions_;  // by bus << 8 | device << 3 | fn
  std::vector<VeskSim_PortWrite> writes_;
};

}  // namespace vesksim
