// The helper of implementations that cannot do DMA.
#pragma once

#include "exdi/DmaHelper.h"

class DmaHelperQUAV final : public DmaHelper {
 public:
  using DmaHelper::DmaHelper;
  bool IsSupported() override { return false; }
  bool IsEnabled() override { return enabled_ != 0; }
  bool Read(uint64_t, uint32_t, uint64_t) override { return false; }
  bool Write(uint64_t, uint32_t, uint64_t) override { return false; }

 private:
  // Never set: such implementations have no DMA to enable.
  uint8_t enabled_ = 0;
};
