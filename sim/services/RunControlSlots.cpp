// RunControl service (10): halting, running and stepping threads or a whole domain; run status.
#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/PlatformActions.h"
#include "sim/services/Receipting.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_RUNCONTROL;

bool AutoEvent(Simulator& sim, uint32_t bit) {
  return (sim.state.events.autoEvents & bit) != 0;
}

// A thread that answers: 0, VESK_E_INVALID_DEVICE or VESK_E_INVALID_STATE.
VESK_ERROR AnsweringThread(TargetModel& target, uint32_t did, SimThread** thread) {
  *thread = target.FindThread(did);
  // The out pointer is written before these checks, so for a silent or powered-off thread it is
  // already set although an error returns; callers must go by the error, not by the pointer. An
  // unknown id is reported as such even while the target is off.
  if (*thread == nullptr) return VESK_E_INVALID_DEVICE;
  if ((*thread)->notResponding || target.poweredOff) return VESK_E_INVALID_STATE;
  return 0;
}

// The old flag has to be read before it is overwritten, since it decides about repeated halts:
// with haltEventsOnlyWhenStopped set, halting a halted thread posts nothing, otherwise it posts
// another Halt event.
void HaltThread(Simulator& sim, SimThread& thread) {
  const bool wasHalted = thread.halted;
  thread.halted = true;
  if (wasHalted && sim.state.events.haltEventsOnlyWhenStopped) return;
  if (AutoEvent(sim, VESKSIM_AUTO_HALT)) {
    PostRunControl(sim, VESK_RunControlEvent_Type_Halt, thread.id, 0, std::nullopt,
                   sim.state.events.haltBreakType);
  }
}

// Unlike HaltThread, this has no filter for repeats: a thread that is already running gets a
// further Go event.
void RunThread(Simulator& sim, SimThread& thread) {
  thread.halted = false;
  if (AutoEvent(sim, VESKSIM_AUTO_GO)) PostRunControl(sim, VESK_RunControlEvent_Type_Go, thread.id);
}

// Go picks the direction at compile time, and Slot is the number the call frame is given, so each
// table entry needs its own instantiation. The receipt is written only on success, after the
// events are posted.
template <bool Go, uint32_t Slot>
VESK_ERROR OneThread(VESK_UINT32 did, VESK_RECEIPT* receipt) {
  CallFrame call(kService, Slot);
  call.Device(did).Pointer(receipt);
  // When Begin answers true the call ends here with the frame's own result, before the null check
  // and the lock, so the thread model stays untouched.
  if (call.Begin()) return call.Result();
  if (receipt == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null receipt");
  Simulator& sim = Simulator::Get();
  // Held until return, because posting events and issuing the receipt both require it; lookup,
  // state change, events and receipt thus form one unit for other calls that take this lock.
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  const VESK_ERROR error = AnsweringThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, "The device is not an answering hardware thread");
  if (Go) {
    RunThread(sim, *thread);
  } else {
    HaltThread(sim, *thread);
  }
  *receipt = IssueReceipt(sim, {});
  return call.Finish(0);
}

template <bool Go, uint32_t Slot>
VESK_ERROR WholeDomain(VESK_UINT32 domainId, VESK_RECEIPT* receipt) {
  CallFrame call(kService, Slot);
  call.Device(domainId).Pointer(receipt);
  if (call.Begin()) return call.Result();
  if (receipt == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null receipt");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  TargetModel& target = sim.state.target;
  if (target.FindDomain(domainId) == nullptr) {
    return call.Finish(VESK_E_INVALID_DEVICE, "Unknown target domain");
  }
  if (target.poweredOff) return call.Finish(VESK_E_INVALID_STATE, "The target is powered off");
  // The loops below look up each id in the same target under the same lock and use the result
  // directly, so this list must hold only ids that FindThread knows.
  const auto ids = target.ThreadsOfDomain(domainId, true);
  // Here Go events carry core group ids instead of thread ids: a domain with two groups of four
  // threads gets two events, not eight. Every listed thread is marked running before the first
  // event is posted. Halts never take this path.
  if (Go && sim.state.events.goAllAsCoreGroup) {
    for (uint32_t id : ids) target.FindThread(id)->halted = false;
    if (AutoEvent(sim, VESKSIM_AUTO_GO)) {
      for (const auto& group : target.coreGroups) {
        if (group.domain == domainId) PostRunControl(sim, VESK_RunControlEvent_Type_Go, group.id);
      }
    }
  } else {
    for (uint32_t id : ids) {
      SimThread* thread = target.FindThread(id);
      if (Go) {
        RunThread(sim, *thread);
      } else {
        HaltThread(sim, *thread);
      }
    }
  }
  *receipt = IssueReceipt(sim, {});
  return call.Finish(0);
}

VESK_ERROR GetRunStatus(VESK_UINT32 did, VESK_INT32* status) {
  CallFrame call(kService, 4);
  call.Device(did).Pointer(status);
  if (call.Begin()) return call.Result();
  if (status == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null status");
  // A forced output is answered before the lock and the thread lookup, so it succeeds even for an
  // unknown device id.
  if (auto forced = call.OutputOverride()) {
    *status = static_cast<VESK_INT32>(*forced);
    return call.Finish(0);
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  TargetModel& target = sim.state.target;
  SimThread* thread = target.FindThread(did);
  if (thread == nullptr) return call.Finish(VESK_E_INVALID_DEVICE, "Unknown hardware thread");
  // The order sets the precedence: a thread's own override wins over power and responsiveness, and
  // notResponding counts only while the target is powered.
  if (thread->runStatusOverride) {
    *status = *thread->runStatusOverride;
  } else if (target.poweredOff) {
    if (sim.state.events.runStatusFailsWhileOff) {
      return call.Finish(VESK_E_INVALID_STATE, "The target is powered off");
    }
    *status = VESK_RUNSTATUS_NOT_SUPPORTED;
  } else if (thread->notResponding) {
    return call.Finish(VESK_E_INVALID_STATE, "The thread does not respond");
  } else {
    *status = thread->halted ? VESK_RUNSTATUS_HALTED : VESK_RUNSTATUS_RUNNING;
  }
  return call.Finish(0);
}

// One step: GO, then BREAK "Single-Step" with RIP advanced. With step mode 1 (all threads
// released) the other threads of the core group run and halt with it.
VESK_ERROR Step(VESK_UINT32 did, VESK_UINT32 stepType, VESK_UINT32 repeat, VESK_RECEIPT* receipt) {
  CallFrame call(kService, 7);
  call.Device(did).Args({stepType, repeat}).Pointer(receipt);
  if (call.Begin()) return call.Result();
  if (receipt == nullptr || (stepType != VESK_STEP_INTO && stepType != VESK_STEP_OVER)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "Step: type 1 or 2");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  TargetModel& target = sim.state.target;
  SimThread* thread = nullptr;
  VESK_ERROR error = AnsweringThread(target, did, &thread);
  // The halted flag may be read only after AnsweringThread succeeded, since the pointer is null
  // for an unknown id.
  if (error == 0 && !thread->halted) error = VESK_E_DEVICE_RUNNING;
  if (error != 0) return call.Finish(error, "The thread cannot be stepped");
  const SimCoreGroup* group = target.FindCoreGroup(thread->coreGroup);
  std::vector<uint32_t> others;
  // The stepped thread is left out of the list because it gets its own Go and Break; listing it
  // would post a second Go and a Halt for it.
  if (group != nullptr && group->stepMode == 1) {
    for (uint32_t id : target.ThreadsOfCoreGroup(group->id, true)) {
      if (id != did) others.push_back(id);
    }
  }
  const bool events = AutoEvent(sim, VESKSIM_AUTO_STEP);
  // A repeat of 0 counts as one step. With repeat 3 and a stepAdvance of 4, rip moves from 0x1000
  // to 0x100C, yet only one Go and one Break are posted for the thread.
  const uint32_t steps = repeat == 0 ? 1 : repeat;
  if (events) {
    PostRunControl(sim, VESK_RunControlEvent_Type_Go, did);
    for (uint32_t id : others) PostRunControl(sim, VESK_RunControlEvent_Type_Go, id);
  }
  // Stepping into and over advance rip alike. The write comes before the Break is posted, so the
  // event never precedes the new address.
  thread->registers.Set("rip", thread->registers.Get("rip") + steps * sim.state.events.stepAdvance);
  thread->halted = true;
  if (events) {
    PostRunControl(sim, VESK_RunControlEvent_Type_Break, did, 0, std::nullopt,
                   std::string("Single-Step"));
    for (uint32_t id : others) {
      PostRunControl(sim, VESK_RunControlEvent_Type_Halt, id, 0, std::nullopt,
                     sim.state.events.haltBreakType);
    }
  }
  *receipt = IssueReceipt(sim, {});
  return call.Finish(0);
}

}  // namespace

// Entries are matched to fields by position, so the slot number in each template argument or stub
// must equal its place here; GetRunStatus and Step carry theirs, 4 and 7, in their own bodies. The
// extern declaration in ServiceTables.h gives this const object external linkage.
const Service_RunControl kRunControlTable = {
    VESKSIM_SLOT(OneThread<false, 0>),
    VESKSIM_SLOT(OneThread<true, 1>),
    VESKSIM_STUB(kService, Service_RunControl, reserved2, 2),
    VESKSIM_STUB(kService, Service_RunControl, reserved3, 3),
    VESKSIM_SLOT(GetRunStatus),
    VESKSIM_STUB(kService, Service_RunControl, reserved5, 5),
    VESKSIM_STUB(kService, Service_RunControl, reserved6, 6),
    VESKSIM_SLOT(Step),
    VESKSIM_SLOT(WholeDomain<false, 8>),
    VESKSIM_SLOT(WholeDomain<true, 9>),
};

}  // namespace vesksim
