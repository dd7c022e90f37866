#include "sim/frame/Simulator.h"

#include "sim/model/DefaultTarget.h"

namespace vesksim {

Simulator& Simulator::Get() {
  // Deliberately never destroyed: tables and ids outlive every test, and no destructor may run
  // while another thread still calls in at process exit.
  static Simulator* const instance = new Simulator();
  return *instance;
}

Simulator::Simulator() {
  std::lock_guard lock(stateMutex);
  LoadDefaultTargetLocked();
}

void Simulator::LoadDefaultTargetLocked() {
  state.target = DefaultTarget();
}

bool Simulator::IsConnected() {
  std::lock_guard lock(stateMutex);
  return state.connection.connected;
}

void Simulator::Reset() {
  // Gates first, so that no caller (a callback among them) stays blocked while we wait.
  rules.Clear();
  events.Reset();
  {
    std::lock_guard lock(stateMutex);
    state = LibraryState{};
    LoadDefaultTargetLocked();
  }
  stateChanged.notify_all();
  errors.Reset();
  log.Clear();
  log.SetEnabled(true);
}

}  // namespace vesksim
