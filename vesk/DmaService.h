#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/vesk/VeskApi.h"
#include "vesk/DmaStream.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

class DeviceService;

// Library service 30: finds the DMA-capable interface ports of the target domain and makes
// streams over them. Never asks whether a hardware thread is halted.
class DmaService : public VESKServiceWrapper<Service_Dma, DmaService> {
 public:
  using DmaDevices = std::vector<std::pair<std::uint32_t, std::string>>;

  DmaService(std::shared_ptr<IVESKApi> veskApiAccess, std::shared_ptr<DeviceService> devices);
  ~DmaService() override;

  // Appends (id, name) of every interface port that says it can do DMA; a port whose capability
  // query is refused counts as not capable. The port list's failures pass out.
  void GetDmaDevices(DmaDevices& devices);
  // A stream over the device; the library's refusal of its configuration passes out.
  void CreateStream(std::unique_ptr<DmaStream>& stream, std::uint32_t dmaDeviceId);

 private:
  std::shared_ptr<DeviceService> deviceService;
};

}  // namespace KOLTVESK
