// Hides whether and how the target-access implementation can read the target's physical memory
// by DMA into library shared memory, and which physical range must never be read that way.
#pragma once

#include <cstdint>
#include <memory>

class KoltHelper;

class DmaHelper {
 public:
  explicit DmaHelper(std::shared_ptr<KoltHelper> gate) : gate_(std::move(gate)) {}
  DmaHelper(const DmaHelper&) = delete;
  DmaHelper& operator=(const DmaHelper&) = delete;
  virtual ~DmaHelper() = default;

  // The implementation can do DMA.
  virtual bool IsSupported() = 0;
  // DMA is to be used.
  virtual bool IsEnabled() = 0;
  void SetExcludedRange(uint64_t begin, uint64_t end) {
    excludedBegin_ = begin;
    excludedEnd_ = end;
  }
  // False for an empty range; a block that ends exactly where the range begins counts as inside.
  bool IsInExcludedRange(uint64_t address, uint32_t size) const {
    if (excludedBegin_ == excludedEnd_) {
      return false;
    }
    return address + size >= excludedBegin_ && address < excludedEnd_;
  }
  // Moves size bytes between the physical address and the library shared memory of the handle.
  virtual bool Read(uint64_t physicalAddress, uint32_t size, uint64_t sharedMemory) = 0;
  virtual bool Write(uint64_t physicalAddress, uint32_t size, uint64_t sharedMemory) = 0;

 protected:
  const std::shared_ptr<KoltHelper>& Gate() const { return gate_; }

 private:
  std::shared_ptr<KoltHelper> gate_;
  uint64_t excludedBegin_ = 0;
  uint64_t excludedEnd_ = 0;
};

// True when PELM_DMA_ENABLED exists, whatever its value (read on every call).
bool IsDmaEnabledByEnvironment();
