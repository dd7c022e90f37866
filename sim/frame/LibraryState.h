#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/vesk/VeskApi.h"
#include "sim/VeskSimControl.h"
#include "sim/model/TargetModel.h"
#include "sim/objects/BitDataStore.h"
#include "sim/objects/Receipts.h"
#include "sim/objects/SharedMemoryStore.h"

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

// Which events the operations post, and how.
struct EventOptions {
  uint32_t autoEvents = VESKSIM_AUTO_DEFAULT;
  std::optional<std::string> haltBreakType;  // none: the HALT events carry a null BreakType
  uint64_t stepAdvance = 1;                  // bytes RIP moves per step
  bool goAllAsCoreGroup = false;             // GoAllInDomain posts one GO per core group
  bool hitHaltsOthers = false;               // a breakpoint hit halts the other threads with HALT
  bool haltEventsOnlyWhenStopped = false;    // no HALT event for a thread that was halted already
  bool resetEndsHalted = true;               // the threads' state after a reset
  bool holdReset = false;                    // a reset stays "Started" until VeskSim_EndReset
  bool holdPowerOff = false;                 // a power cycle stays "Off" until VeskSim_PowerOn
  bool runStatusFailsWhileOff = false;       // else run status answers 4 while off
};

// Everything a reset clears, guarded by Simulator::stateMutex.
struct LibraryState {
  LibraryIdentity identity;
  ConnectionState connection;
  ReceiptStore receipts;
  BitDataStore bitData;
  SharedMemoryStore sharedMemory;
  TargetModel target;
  EventOptions events;
  uint32_t dmaStepLimit = 4096;
};

}  // namespace vesksim
