/*
 * Owns one block of library shared memory, reached through the call gate. Allocate stores the
 * handle and mapping only after both library calls succeed, so a nonzero handle tells the
 * destructor that there is a block to free.
 */
#include "exdi/ScopedSharedMemory.h"

#include <utility>

#include "exdi/KoltHelper.h"

ScopedSharedMemory::ScopedSharedMemory(std::shared_ptr<KoltHelper> gate, uint64_t start,
                                       uint32_t size)
    : start_(start), size_(size), gate_(std::move(gate)) {}

ScopedSharedMemory::~ScopedSharedMemory() {
  if (handle_ != 0) {
    try {
      gate_->ExecuteKolt(&KOLTVESK::VESKKOLTBase::FreeSharedMemory, handle_);
    } catch (...) {
      // Freeing is best effort; nothing may leave the destructor.
    }
  }
}

bool ScopedSharedMemory::Allocate() {
  uint64_t handle = 0;
  if (gate_->ExecuteKolt(&KOLTVESK::VESKKOLTBase::AllocateSharedMemory, size_, &handle) !=
      KOLT_OK) {
    return false;
  }
  uint8_t* mapped = nullptr;
  if (gate_->ExecuteKolt(&KOLTVESK::VESKKOLTBase::MapSharedMemory, handle, &mapped) != KOLT_OK) {
    // The handle is not yet in handle_, so the destructor could not free it.
    gate_->ExecuteKolt(&KOLTVESK::VESKKOLTBase::FreeSharedMemory, handle);
    return false;
  }
  handle_ = handle;
  mapped_ = mapped;
  return true;
}
