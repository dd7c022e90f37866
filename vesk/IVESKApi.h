#pragma once

#include <cstdint>

#include "platform/vesk/VeskApi.h"

// The library's nine entry functions as one interface, so that every part of the back end reaches
// the library through one shared object (and tests can stand in for it).
class IVESKApi {
 public:
  virtual std::uint32_t GetService(std::uint32_t serviceId, void** serviceTable) = 0;
  virtual std::uint32_t Connect(VESK_UINT64 arg1, VESK_UINT64 arg2, VESK_UINT64 arg3) = 0;
  virtual std::uint32_t ConnectSingleton(const char* clientName) = 0;
  virtual std::uint32_t Disconnect() = 0;
  virtual std::uint32_t GetAPIVersion(VESK_Version* interfaceVersion,
                                      std::uint32_t* headerVersion) = 0;
  virtual std::uint32_t GetConnectionStatus(std::uint32_t* status) = 0;
  // The text stays the library's; callers copy it at once.
  virtual const char* GetLastErrorMessage(std::uint32_t error) = 0;
  virtual std::uint32_t FinishInitialization() = 0;
  virtual std::uint32_t SetVeskApiImplementationPath(const char* path) = 0;
  virtual ~IVESKApi() = default;
};
