#pragma once

#include <cstdint>
#include <memory>

#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

class StateManagerList;

// Library service 2: creates and removes the library's hardware and software breakpoints, one
// per hardware thread. Both operations first require the thread to be halted.
class BreakpointService : public VESKServiceWrapper<Service_Breakpoint, BreakpointService> {
 public:
  BreakpointService(std::shared_ptr<IVESKApi> veskApiAccess,
                    std::shared_ptr<StateManagerList> stateManagers);
  ~BreakpointService() override;

  // Creates one breakpoint on the record's device; the library writes its id into the record.
  void CreateBreakpoint(VESK_Breakpoint* bp) const;
  // The device id serves only the halted test; the library is given the breakpoint id alone.
  void RemoveBreakpointById(std::uint32_t did, std::uint32_t threadbpid) const;

 private:
  std::shared_ptr<StateManagerList> _stateManagers;
};

}  // namespace KOLTVESK
