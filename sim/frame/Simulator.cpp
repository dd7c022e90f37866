#include "sim/frame/Simulator.h"

namespace vesksim {

Simulator& Simulator::Get() {
  // Deliberately never destroyed: tables and ids outlive every test, and no destructor may run
  // while another thread still calls in at process exit.
  static Simulator* const instance = new Simulator();
  return *instance;
}

bool Simulator::IsConnected() {
  std::lock_guard lock(stateMutex);
  return state.connection.connected;
}

void Simulator::Reset() {
  rules.Clear();
  {
    std::lock_guard lock(stateMutex);
    state = LibraryState{};
  }
  stateChanged.notify_all();
  errors.Reset();
  log.Clear();
}

}  // namespace vesksim
