/*
 * Binds the IVESKApi interface to the library's global entry functions. It keeps no state and
 * returns the library's error codes as they come, so checking them, for instance with
 * CheckVESKCall, is the caller's job.
 */
#include "vesk/VESKApiAccessImpl.h"

namespace KOLTVESK {

std::uint32_t VESKApiAccessImpl::GetService(std::uint32_t serviceId, void** serviceTable) {
  return VESK_GetService(serviceId, serviceTable);
}

std::uint32_t VESKApiAccessImpl::Connect(VESK_UINT64 arg1, VESK_UINT64 arg2, VESK_UINT64 arg3) {
  // The first library argument is fixed to null; the caller's three follow in order.
  return VESK_Connect(nullptr, arg1, arg2, arg3);
}

std::uint32_t VESKApiAccessImpl::ConnectSingleton(const char* clientName) {
  // The second library argument is fixed to 0.
  return VESK_ConnectSingleton(clientName, 0);
}

std::uint32_t VESKApiAccessImpl::Disconnect() {
  return VESK_Disconnect();
}

std::uint32_t VESKApiAccessImpl::GetAPIVersion(VESK_Version* interfaceVersion,
                                               std::uint32_t* headerVersion) {
  return VESK_GetAPIVersion(interfaceVersion, headerVersion);
}

std::uint32_t VESKApiAccessImpl::GetConnectionStatus(std::uint32_t* status) {
  return VESK_GetConnectionStatus(status);
}

const char* VESKApiAccessImpl::GetLastErrorMessage(std::uint32_t error) {
  // The pointer belongs to the library and can be null.
  return VESK_GetLastErrorMessage(error);
}

std::uint32_t VESKApiAccessImpl::FinishInitialization() {
  return VESK_FinishInitialization();
}

std::uint32_t VESKApiAccessImpl::SetVeskApiImplementationPath(const char* path) {
  return VeskApiAccess_SetVeskApiImplementationPath(path);
}

}  // namespace KOLTVESK
