// The helper of implementations that move memory by DMA over the library's DMA-capable devices.
#pragma once

#include "exdi/DmaHelper.h"

class DmaHelperSorvane final : public DmaHelper {
 public:
  using DmaHelper::DmaHelper;
  bool IsSupported() override { return true; }
  bool IsEnabled() override { return IsDmaEnabledByEnvironment(); }
  // Tries the devices in the library's order until one moves every byte.
  bool Read(uint64_t physicalAddress, uint32_t size, uint64_t sharedMemory) override;
  bool Write(uint64_t physicalAddress, uint32_t size, uint64_t sharedMemory) override;
};
