/*
 * Passes the service id and library access to the wrapper base and keeps shared ownership of the
 * device service.
 */
#include "vesk/InterfacePortService.h"

namespace KOLTVESK {

InterfacePortService::InterfacePortService(std::shared_ptr<IVESKApi> veskApiAccess,
                                           std::shared_ptr<DeviceService> deviceService)
    : VESKServiceWrapper(VESK_SERVICE_INTERFACEPORT, std::move(veskApiAccess)),
      _deviceService(std::move(deviceService)) {}

}  // namespace KOLTVESK
