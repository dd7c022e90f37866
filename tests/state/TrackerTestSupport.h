// Helpers of the state-tracking tests: the default simulated target, connected; one tracked
// hardware thread (queue, target access, tracker) over it; and a bounded wait for a thread state.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/VeskSimControl.h"
#include "state/EventQueue.h"
#include "state/IStateManager.h"
#include "state/StateManager.h"
#include "state/TargetEvent.h"
#include "state/ThreadState.h"
#include "state/VeskTargetAccess.h"
#include "vesk/BreakpointManager.h"
#include "vesk/VESKApiAccessImpl.h"

namespace KOLTVESK::tracking_test {

// The simulator's default target (threads 1..4 halted in 64-bit mode at 0x10:0x401000),
// connected through the library entry object. Resetting on the way out also releases any
// caller a test left blocked at a gate.
class SimulatedTarget {
 public:
  SimulatedTarget() : api(std::make_shared<VESKApiAccessImpl>()) {
    VeskSim_Reset();
    api->ConnectSingleton("state tracking tests");
    api->FinishInitialization();
  }
  ~SimulatedTarget() { VeskSim_Reset(); }

  SimulatedTarget(const SimulatedTarget&) = delete;
  SimulatedTarget& operator=(const SimulatedTarget&) = delete;

  std::shared_ptr<IVESKApi> api;
};

// One hardware thread's tracking machinery, built the way the device topology builds it.
struct TrackedThread {
  TrackedThread(const std::shared_ptr<IVESKApi>& api, std::uint32_t did, std::uint32_t index = 0,
                std::shared_ptr<BreakpointManager> breakpoints = nullptr)
      : queue(std::make_shared<EventQueue>()),
        access(std::make_shared<VeskTargetAccess>(queue, api, std::move(breakpoints))),
        manager(std::make_shared<StateManager>(did, index, access, queue)) {}

  std::shared_ptr<EventQueue> queue;
  std::shared_ptr<VeskTargetAccess> access;
  std::shared_ptr<StateManager> manager;
};

inline TargetEvent Event(TargetEventKind kind, std::string breakType = {},
                         std::string breakName = {}, std::uint32_t libraryBreakpointId = 0) {
  TargetEvent event;
  event.kind = kind;
  event.breakType = std::move(breakType);
  event.breakName = std::move(breakName);
  event.libraryBreakpointId = libraryBreakpointId;
  return event;
}

// Reads the thread's state until done(state) holds or the bound passes; returns the last state
// read (the caller asserts done on it).
template <typename Done>
ThreadState AwaitState(IStateManager& manager, Done done,
                       std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  ThreadState state;
  for (;;) {
    manager.GetThreadState(false, &state);
    if (done(state) || std::chrono::steady_clock::now() >= deadline) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline bool Is(const ThreadState& state, ThreadRunState runState, std::string_view text) {
  return state.runState == runState && state.StateText() == text;
}

}  // namespace KOLTVESK::tracking_test
