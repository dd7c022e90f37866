/*
 * Declares the IVESKApi implementation that reaches the real library; the services see the
 * interface alone, so another implementation can take its place.
 */
#pragma once

#include "vesk/IVESKApi.h"

namespace KOLTVESK {

// Forwards every operation unchanged to the library's entry function of the same name.
class VESKApiAccessImpl final : public IVESKApi {
 public:
  std::uint32_t GetService(std::uint32_t serviceId, void** serviceTable) override;
  std::uint32_t Connect(VESK_UINT64 arg1, VESK_UINT64 arg2, VESK_UINT64 arg3) override;
  // Alternative to Connect that takes a client name; VESKKOLTBase connects this way and calls
  // FinishInitialization after it succeeds.
  std::uint32_t ConnectSingleton(const char* clientName) override;
  std::uint32_t Disconnect() override;
  std::uint32_t GetAPIVersion(VESK_Version* interfaceVersion,
                              std::uint32_t* headerVersion) override;
  std::uint32_t GetConnectionStatus(std::uint32_t* status) override;
  const char* GetLastErrorMessage(std::uint32_t error) override;
  std::uint32_t FinishInitialization() override;
  std::uint32_t SetVeskApiImplementationPath(const char* path) override;
};

}  // namespace KOLTVESK
