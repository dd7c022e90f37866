#pragma once

#include <cstdint>
#include <memory>

#include "vesk/OperationReceipt.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

class StateManagerList;

// Library service 10: runs, halts and single-steps hardware threads or a whole target domain.
// Going and halting first require every state tracker to answer (waiting a moment for those busy
// with an event); stepping requires the stepped thread to be halted.
class RunControl : public VESKServiceWrapper<Service_RunControl, RunControl> {
 public:
  RunControl(std::shared_ptr<IVESKApi> veskApiAccess,
             std::shared_ptr<OperationReceipt> operationReceipt,
             std::shared_ptr<StateManagerList> stateManagers);
  ~RunControl() override;

  void Go(std::uint32_t threadId) const;
  void GoAllInDomain(std::uint32_t domainId) const;
  void Halt(std::uint32_t threadId) const;
  void HaltAllInDomain(std::uint32_t domainId) const;

  // stepFlag is the caller's kind of step (kolt_e_wstep, 0 to 3).
  void Step(std::uint32_t did, std::uint32_t repeat, std::uint32_t stepFlag) const;

 private:
  void RequireAllAccessible() const;

  std::shared_ptr<OperationReceipt> _operationReceipt;
  std::shared_ptr<StateManagerList> _stateManagers;
};

}  // namespace KOLTVESK
