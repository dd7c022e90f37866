// A window of library shared memory holding a run of the target's physical memory; the library
// memory is freed exactly once, by the destructor or by a failed Allocate.
#pragma once

#include <cstdint>
#include <memory>

class KoltHelper;

class ScopedSharedMemory {
 public:
  // Nothing is allocated yet.
  ScopedSharedMemory(std::shared_ptr<KoltHelper> gate, uint64_t start, uint32_t size);
  ScopedSharedMemory(const ScopedSharedMemory&) = delete;
  ScopedSharedMemory& operator=(const ScopedSharedMemory&) = delete;
  virtual ~ScopedSharedMemory();

  // Allocates and maps the library memory; false (nothing held) when either step fails.
  bool Allocate();

  uint64_t Start() const { return start_; }
  uint32_t Size() const { return size_; }
  uint64_t Handle() const { return handle_; }
  uint8_t* Mapped() const { return mapped_; }
  // The window holds [address, address + size). Written without address + size, which wraps for
  // addresses the debugger may send near the top of the address space.
  bool Covers(uint64_t address, uint32_t size) const {
    return mapped_ != nullptr && address >= start_ && address - start_ <= size_ &&
           size <= size_ - (address - start_);
  }

 private:
  uint64_t start_;
  uint8_t* mapped_ = nullptr;
  uint32_t size_;
  uint64_t handle_ = 0;
  std::shared_ptr<KoltHelper> gate_;
};
