#pragma once

#include <cstdint>
#include <string>

#include "platform/vesk/VeskApi.h"

namespace vesksim {

// Identity of the simulated library and its connection.
struct LibraryIdentity {
  VESK_Version apiVersion{20, 3, 1, 0, 0};
  uint32_t headerVersion = 3;
  VESK_Version implementationVersion{20, 1, 0, 0, 0};
  std::string identifier = "Sorvane-Sim 1.0";
};

struct ConnectionState {
  bool connected = false;
  bool initialized = false;
  std::string clientName;
  std::string implementationPath;
};

// Everything a reset clears, guarded by Simulator::stateMutex.
struct LibraryState {
  LibraryIdentity identity;
  ConnectionState connection;
};

}  // namespace vesksim
