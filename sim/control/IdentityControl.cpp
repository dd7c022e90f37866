// Control: library identity and connection.
#include <algorithm>
#include <cstring>
#include <string>

#include "sim/VeskSimControl.h"
#include "sim/frame/Simulator.h"

using vesksim::Simulator;

namespace {

// Copies as much of the text as fits and ends it with a zero byte, but returns the full length, so
// a result of size or more tells the caller that the text was cut. With a 10-character text and
// size 4, three characters and the terminator are written and 10 is returned. A null buffer or a
// size of 0 only asks for the length.
VESK_UINT32 CopyOut(const std::string& text, char* buffer, VESK_UINT32 size) {
  if (buffer != nullptr && size > 0) {
    // The check for size > 0 above keeps size - 1 from wrapping around.
    const size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<VESK_UINT32>(text.size());
}

}  // namespace

extern "C" {

void VeskSim_SetApiVersion(VESK_UINT32 v1, VESK_UINT32 v2, VESK_UINT32 v3, VESK_UINT32 v4,
                           VESK_UINT32 headerVersion) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  sim.state.identity.apiVersion = {20, v1, v2, v3, v4};
  sim.state.identity.headerVersion = headerVersion;
}

void VeskSim_SetImplementationVersion(VESK_UINT32 v1, VESK_UINT32 v2, VESK_UINT32 v3,
                                      VESK_UINT32 v4) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  sim.state.identity.implementationVersion = {20, v1, v2, v3, v4};
}

void VeskSim_SetImplementationIdentifier(const char* identifier) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  // A null pointer is replaced first, because assigning null to a std::string is undefined.
  sim.state.identity.identifier = identifier ? identifier : "";
}

VESK_UINT32 VeskSim_IsConnected(void) {
  return Simulator::Get().IsConnected() ? 1u : 0u;
}

VESK_UINT32 VeskSim_GetClientName(char* buffer, VESK_UINT32 size) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  // The copy is made under the lock, so the name cannot change halfway through.
  return CopyOut(sim.state.connection.clientName, buffer, size);
}

VESK_UINT32 VeskSim_GetImplementationPath(char* buffer, VESK_UINT32 size) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  return CopyOut(sim.state.connection.implementationPath, buffer, size);
}

}  // extern "C"
