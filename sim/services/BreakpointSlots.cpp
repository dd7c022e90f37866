// Breakpoint service (2) and breakpoint information (11): hardware breakpoints in the four
// debug-register slots of a thread, software breakpoints at mapped code.
#include <cstring>

#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/model/AddressTranslation.h"
#include "sim/services/PlatformActions.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_BREAKPOINT;
constexpr uint32_t kInformation = VESK_SERVICE_BREAKPOINT_INFORMATION;

// Compares the whole value rather than testing flags, so a type that carries any extra bit beyond
// one of the five accepted forms is refused.
bool ValidType(uint32_t type) {
  return type == VESK_BP_CODE_SOFTWARE || type == (VESK_BP_HARDWARE | VESK_BP_CODE) ||
         type == (VESK_BP_HARDWARE | VESK_BP_DATA_WRITE) ||
         type == (VESK_BP_HARDWARE | VESK_BP_DATA_READ) ||
         type == (VESK_BP_HARDWARE | VESK_BP_DATA_ACCESS);
}

// The record is both input and output: the caller fills in size, type, device and address, and
// gets back the id and hardware slot. Each check comes before the first change, so a refused call
// leaves the record, the thread's slots and the breakpoint map as they were.
VESK_ERROR CreateBreakpoint(VESK_Breakpoint* bp) {
  CallFrame call(kService, 0);
  call.Pointer(bp);
  // The arguments are noted before they are validated, so a null record has to be guarded here as
  // well.
  if (bp != nullptr) call.Device(bp->deviceId).Args({bp->type});
  if (call.Begin()) return call.Result();
  if (bp == nullptr || bp->size != sizeof(VESK_Breakpoint) || !ValidType(bp->type)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "CreateBreakpoint: bad record or type");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  TargetModel& target = sim.state.target;
  SimThread* thread = nullptr;
  VESK_ERROR error = CheckHaltedThread(target, bp->deviceId, &thread);
  if (error != 0) return call.Finish(error, "The device is not a halted hardware thread");
  uint32_t slot = 0;
  // Takes the first slot holding 0, which marks it free. With slots {7, 0, 9, 0} the search stops
  // at index 1; with no zero it stops at size(), which means all are taken.
  if (bp->type & VESK_BP_HARDWARE) {
    while (slot < thread->debugSlots.size() && thread->debugSlots[slot] != 0) ++slot;
    if (slot == thread->debugSlots.size()) {
      return call.Finish(VESK_E_BREAKPOINT_NO_RESOURCE, "All debug registers are in use");
    }
  } else {
    uint64_t physical = 0;
    if (target.refuseSoftwareBreakpoints) {
      return call.Finish(VESK_E_BREAKPOINT_SOFTWARE_REFUSED, "Software breakpoints refused");
    }
    // The address is translated through the halted thread first, and the resulting physical
    // address must also be mapped.
    if (AddressToPhysical(*thread, target.memory, bp->address, &physical) != 0 ||
        !target.memory.IsMapped(physical)) {
      return call.Finish(VESK_E_BREAKPOINT_SOFTWARE_REFUSED,
                         "No memory at the software breakpoint's address");
    }
  }
  // The id is drawn only once nothing can fail any more, so refused calls use up no ids.
  const uint32_t id = sim.ids.breakpoint.fetch_add(1);
  bp->id = id;
  // Reported one-based, so index 1 becomes 2 and 0 is left to mean a software breakpoint without a
  // slot.
  bp->hardwareSlot = (bp->type & VESK_BP_HARDWARE) ? slot + 1 : 0;
  if (bp->type & VESK_BP_HARDWARE) thread->debugSlots[slot] = id;
  // Stores the copy after id and hardwareSlot are filled in, because GetBreakpointInformation
  // hands this copy back unchanged.
  target.breakpoints[id] = {*bp, thread->id};
  if (sim.state.events.autoEvents & VESKSIM_AUTO_BREAKPOINT_STATE) {
    PostBreakState(sim, VESK_BreakStateChangeEvent_Type_Established, std::to_string(id),
                   "ESTABLISHED");
  }
  return call.Finish(0);
}

VESK_ERROR RemoveBreakpointById(VESK_UINT32 breakpointId) {
  CallFrame call(kService, 3);
  call.Args({breakpointId});
  if (call.Begin()) return call.Result();
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  TargetModel& target = sim.state.target;
  auto found = target.breakpoints.find(breakpointId);
  if (found == target.breakpoints.end()) {
    return call.Finish(VESK_E_BREAKPOINT_UNKNOWN_ID, "Unknown breakpoint id");
  }
  // If the thread can no longer be found, there are no slots to release and only the record is
  // erased. A software breakpoint's id was never put in a slot, so for it the loop changes
  // nothing.
  if (SimThread* thread = target.FindThread(found->second.thread)) {
    for (auto& slot : thread->debugSlots) {
      if (slot == breakpointId) slot = 0;
    }
  }
  // Must follow the slot cleanup, since erasing invalidates the iterator that supplied the thread
  // id.
  target.breakpoints.erase(found);
  if (sim.state.events.autoEvents & VESKSIM_AUTO_BREAKPOINT_STATE) {
    PostBreakState(sim, VESK_BreakStateChangeEvent_Type_Removed, std::to_string(breakpointId),
                   "REMOVED");
  }
  return call.Finish(0);
}

// The caller must set the size of the record beforehand. An unknown id yields the
// invalid-parameter error here, not the unknown-id error that RemoveBreakpointById uses.
VESK_ERROR GetBreakpointInformation(VESK_UINT32 breakpointId, VESK_Breakpoint* bp) {
  CallFrame call(kInformation, 2);
  call.Args({breakpointId}).Pointer(bp);
  if (call.Begin()) return call.Result();
  if (bp == nullptr || bp->size != sizeof(VESK_Breakpoint)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "bad breakpoint record");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  auto found = sim.state.target.breakpoints.find(breakpointId);
  if (found == sim.state.target.breakpoints.end()) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "Unknown breakpoint id");
  }
  *bp = found->second.record;
  return call.Finish(0);
}

}  // namespace

// The position in the table is the slot number, so it must agree with the number each function
// passes to its CallFrame: 0 for creation, 3 for removal.
const Service_Breakpoint kBreakpointTable = {
    VESKSIM_SLOT(CreateBreakpoint),
    VESKSIM_STUB(kService, Service_Breakpoint, reserved1, 1),
    VESKSIM_STUB(kService, Service_Breakpoint, reserved2, 2),
    VESKSIM_SLOT(RemoveBreakpointById),
};

const Service_BreakpointInformation kBreakpointInformationTable = {
    VESKSIM_STUB(kInformation, Service_BreakpointInformation, reserved0, 0),
    VESKSIM_STUB(kInformation, Service_BreakpointInformation, reserved1, 1),
    VESKSIM_SLOT(GetBreakpointInformation),
};

}  // namespace vesksim
