#pragma once

#include <cstdint>
#include <memory>

#include "vesk/OperationReceipt.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

// Library service 12: resets and power-cycles the whole platform (VESK_INVALID_DEVICE_ID names
// it to both entries). No thread state is tested.
class PlatformControl : public VESKServiceWrapper<Service_PlatformControl, PlatformControl> {
 public:
  PlatformControl(std::shared_ptr<IVESKApi> veskApiAccess,
                  std::shared_ptr<OperationReceipt> operationReceipt);
  ~PlatformControl() override;

  void PowerCycleTarget() const;
  void ResetTarget() const;

 private:
  std::shared_ptr<OperationReceipt> _operationReceipt;
};

}  // namespace KOLTVESK
