/*
 * Forwards version, identifier and shared-memory requests to the library's general service table.
 * The two queries go through CheckCall, so a refusal becomes an exception, while the shared-memory
 * calls return the raw error for the caller to test. A window is allocated first, and the handle
 * that yields is then used to map and free it.
 */
#include "vesk/GeneralService.h"

namespace KOLTVESK {

GeneralService::GeneralService(std::shared_ptr<IVESKApi> veskApiAccess)
    : VESKServiceWrapper(VESK_SERVICE_GENERAL, std::move(veskApiAccess)) {}

GeneralService::~GeneralService() = default;

void GeneralService::GetImplementationVersion(VESK_Version* version) const {
  CheckCall(InnerPtr()->GetImplementationVersion(version),
            "KOLTVESK::GeneralService::GetImplementationVersion",
            "InnerPtr()->GetImplementationVersion(ver)");
}

void GeneralService::GetImplementationIdentifier(char* identifier) const {
  CheckCall(InnerPtr()->GetImplementationIdentifier(identifier),
            "KOLTVESK::GeneralService::GetImplementationIdentifier",
            "InnerPtr()->GetImplementationIdentifier(identifier)");
}

std::uint32_t GeneralService::AllocateSharedMemory(std::uint32_t size,
                                                   std::uint64_t* handle) const {
  return InnerPtr()->AllocateSharedMemory(size, handle);
}

std::uint32_t GeneralService::MapSharedMemory(std::uint64_t handle, std::uint8_t** pointer) const {
  return InnerPtr()->MapSharedMemory(handle, pointer);
}

// No handle is remembered here, so releasing a window is up to whoever holds its handle.
std::uint32_t GeneralService::FreeSharedMemory(std::uint64_t handle) const {
  return InnerPtr()->FreeSharedMemory(handle);
}

}  // namespace KOLTVESK
