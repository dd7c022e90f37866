/*
 * Narrows the device service's interface ports to those reporting a nonzero DMA capability word,
 * and builds streams that share this service's library access object.
 */
#include "vesk/DmaService.h"

#include "vesk/DeviceService.h"

namespace KOLTVESK {

DmaService::DmaService(std::shared_ptr<IVESKApi> veskApiAccess,
                       std::shared_ptr<DeviceService> devices)
    : VESKServiceWrapper(VESK_SERVICE_DMA, std::move(veskApiAccess)),
      deviceService(std::move(devices)) {}

DmaService::~DmaService() = default;

void DmaService::GetDmaDevices(DmaDevices& devices) {
  DeviceService::InterfacePorts ports;
  deviceService->GetIntefacePortDevices(ports);
  for (auto& [portId, name] : ports) {
    std::uint32_t capability = 0;
    // The answer is not looked at: a refusing device leaves the word 0.
    static_cast<void>(InnerPtr()->GetDmaCapability(portId, &capability));
    // Entries already in devices stay, since nothing here clears it; the name can be moved because
    // ports is local.
    if (capability != 0) devices.emplace_back(portId, std::move(name));
  }
}

void DmaService::CreateStream(std::unique_ptr<DmaStream>& stream, std::uint32_t dmaDeviceId) {
  // A throwing constructor leaves the caller's stream as it was.
  stream = std::make_unique<DmaStream>(dmaDeviceId, SharedVeskApi());
}

}  // namespace KOLTVESK
