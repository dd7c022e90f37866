#pragma once

#include <memory>

#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

class DeviceService;

// Library service 17: owned with the other services, but nothing in the back end calls it, so
// its table is never fetched.
class InterfacePortService
    : public VESKServiceWrapper<Service_InterfacePort, InterfacePortService> {
 public:
  InterfacePortService(std::shared_ptr<IVESKApi> veskApiAccess,
                       std::shared_ptr<DeviceService> deviceService);

 private:
  std::shared_ptr<DeviceService> _deviceService;
};

}  // namespace KOLTVESK
