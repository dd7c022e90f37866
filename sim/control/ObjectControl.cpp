// Control: live library objects and deferred completion.
#include "sim/VeskSimControl.h"
#include "sim/frame/Simulator.h"

using vesksim::Simulator;

extern "C" {

VESK_UINT32 VeskSim_LiveReceipts(void) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  return static_cast<VESK_UINT32>(sim.state.receipts.Count());
}

VESK_UINT32 VeskSim_LiveBitData(void) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  return static_cast<VESK_UINT32>(sim.state.bitData.Count());
}

VESK_UINT32 VeskSim_LiveSharedMemory(void) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  return static_cast<VESK_UINT32>(sim.state.sharedMemory.Count());
}

// Counts by walking the whole table, because breakpoints are keyed by library id and not by
// thread. VESKSIM_ANY counts those of every thread.
VESK_UINT32 VeskSim_LiveBreakpoints(VESK_UINT32 thread) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  VESK_UINT32 count = 0;
  for (const auto& [id, breakpoint] : sim.state.target.breakpoints) {
    if (thread == VESKSIM_ANY || breakpoint.thread == thread) ++count;
  }
  return count;
}

VESK_UINT32 VeskSim_GetBreakpoint(VESK_UINT32 libraryId, VESK_Breakpoint* out) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  auto found = sim.state.target.breakpoints.find(libraryId);
  // A null out gives the same 0 as an unknown id; in both cases nothing is written.
  if (found == sim.state.target.breakpoints.end() || out == nullptr) return 0;
  *out = found->second.record;
  return 1;
}

void VeskSim_RefuseSoftwareBreakpoints(VESK_UINT32 on) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  sim.state.target.refuseSoftwareBreakpoints = on != 0;
}

// Both settings change under one lock, so a waiter never sees the new mode with the old timeout.
void VeskSim_SetDeferredCompletion(VESK_UINT32 on, VESK_UINT32 autoCompleteMs) {
  Simulator& sim = Simulator::Get();
  {
    std::lock_guard lock(sim.stateMutex);
    sim.state.receipts.deferred = on != 0;
    sim.state.receipts.autoCompleteMs = autoCompleteMs;
  }
  // Notified after the lock is released, so that woken threads can take stateMutex at once and
  // test their conditions against the new settings.
  sim.stateChanged.notify_all();
}

void VeskSim_CompleteReceipts(void) {
  Simulator& sim = Simulator::Get();
  {
    std::lock_guard lock(sim.stateMutex);
    // Completion happens under the lock and before the notification; a waiter that wakes therefore
    // finds the receipts already changed.
    sim.state.receipts.CompleteAll();
  }
  sim.stateChanged.notify_all();
}

// Blocks until at least count threads wait on receipts and returns 1, or returns 0 when the
// timeout passes first. A count of 0 is met at once. The wait releases stateMutex, which lets
// other threads change receiptWaiters meanwhile.
VESK_UINT32 VeskSim_WaitForReceiptWaiters(VESK_UINT32 count, VESK_UINT32 timeoutMs) {
  Simulator& sim = Simulator::Get();
  std::unique_lock lock(sim.stateMutex);
  return sim.stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return sim.receiptWaiters >= count; })
             ? 1u
             : 0u;
}

}  // extern "C"
