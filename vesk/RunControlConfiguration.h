#pragma once

#include <cstdint>
#include <memory>

#include "vesk/OperationReceipt.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

// Library service 29: the stepping mode of a core group (0: a single step releases only the
// stepped thread; 1: all threads). No thread state is tested.
class RunControlConfiguration
    : public VESKServiceWrapper<Service_RunControlConfiguration, RunControlConfiguration> {
 public:
  RunControlConfiguration(std::shared_ptr<IVESKApi> veskApiAccess,
                          std::shared_ptr<OperationReceipt> operationReceipt);
  ~RunControlConfiguration() override;

  void GetStepMode(const std::uint32_t& coreGroupId, std::uint32_t* stepMode) const;
  void SetStepMode(const std::uint32_t& coreGroupId, std::uint32_t stepMode) const;

 private:
  // Kept with the other services' share; these operations answer without a receipt.
  std::shared_ptr<OperationReceipt> _operationReceipt;
};

}  // namespace KOLTVESK
