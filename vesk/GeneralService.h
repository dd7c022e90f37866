#pragma once

#include <cstdint>
#include <memory>

#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

// Library service 7: the implementation's version and identifier, and the library's
// shared-memory windows. The shared-memory operations answer with the library's error (0 for
// success) instead of throwing; only a refused table fetch throws there.
class GeneralService : public VESKServiceWrapper<Service_General, GeneralService> {
 public:
  explicit GeneralService(std::shared_ptr<IVESKApi> veskApiAccess);
  ~GeneralService() override;

  // version->size must be set to the record's size by the caller.
  virtual void GetImplementationVersion(VESK_Version* version) const;
  // identifier is the caller's buffer (the connection block's 32 chars).
  virtual void GetImplementationIdentifier(char* identifier) const;
  virtual std::uint32_t AllocateSharedMemory(std::uint32_t size, std::uint64_t* handle) const;
  virtual std::uint32_t MapSharedMemory(std::uint64_t handle, std::uint8_t** pointer) const;
  virtual std::uint32_t FreeSharedMemory(std::uint64_t handle) const;
};

}  // namespace KOLTVESK
