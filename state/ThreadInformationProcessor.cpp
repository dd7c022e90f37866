#include "state/ThreadInformationProcessor.h"

#include <array>
#include <string>

#include "core/KOLTLogger.h"
#include "state/ITargetAccess.h"

namespace KOLTVESK {

namespace {

constexpr ProcessorType Model(std::uint32_t number) {
  return static_cast<ProcessorType>(number);
}

// The library names a thread's device type by the three-letter abbreviation of its processor's
// code name. Types 0 and 28 are the two models without a 64-bit mode. The models whose
// debug-notification stub is found one byte below the instruction pointer (6, 11, 13, 15, 16,
// 18, 19, 28, 30 to 34, 36, 37) are listed like the others: that rule keys on the type number.
constexpr std::array<DeviceTypeRow, 22> kDeviceTypes = {{
    {"QRN", Model(0), 0, false},   // first embedded core, 32-bit only
    {"TAV", Model(3), 1, true},    // client core
    {"BRE", Model(6), 1, true},    // client core, stub one byte low
    {"KEL", Model(8), 1, true},    // client core
    {"MOR", Model(11), 2, true},   // server core
    {"SAV", Model(13), 2, true},   // server core
    {"DUN", Model(15), 2, true},   // server core
    {"FEN", Model(16), 3, true},   // low-power core
    {"GLA", Model(18), 3, true},   // low-power core
    {"HOL", Model(19), 3, true},   // low-power core
    {"IRV", Model(21), 3, true},   // low-power core
    {"JAS", Model(24), 4, true},   // micro-server core
    {"WEK", Model(28), 0, false},  // second embedded core, 32-bit only
    {"LOR", Model(30), 4, true},   // micro-server core
    {"NAV", Model(31), 4, true},   // hybrid client, performance core
    {"PEL", Model(32), 4, true},   // hybrid client, efficient core
    {"RUV", Model(33), 5, true},   // hybrid client
    {"SOL", Model(34), 5, true},   // hybrid client
    {"TEM", Model(36), 5, true},   // hybrid server
    {"VAR", Model(37), 5, true},   // hybrid server
    {"YSK", Model(40), 5, true},   // many-core server
    {"ZEF", Model(45), 5, true},   // many-core server
}};

constexpr DeviceTypeRow kUnknownDeviceType = {"", PROCESSOR_TYPE_GENERIC_64, 5, true};

}  // namespace

ThreadInformationProcessor::~ThreadInformationProcessor() = default;

std::span<const DeviceTypeRow> ThreadInformationProcessor::DeviceTypeTable() {
  return kDeviceTypes;
}

void ThreadInformationProcessor::ProcessEvent(const TargetEvent&, Transaction<ThreadState>*,
                                              ThreadState* state) {
  const std::string did = std::to_string(state->did);
  std::string name;
  if (!Access().GetDeviceName(state->did, name)) {
    throw std::runtime_error("Failed to determine the device name for thread with DID: " + did +
                             ". Error: " + Access().GetLastErrorText());
  }
  state->SetName(name);
  if (!Access().GetDeviceType(state->did, state->deviceType)) {
    throw std::runtime_error("Failed to determine the device type for thread with DID: " + did +
                             ". Error: " + Access().GetLastErrorText());
  }
  KOLT_LOG_LINE("ThreadInformationProcessor::ProcessEvent",
                "Thread with DID " << did << " has name " << name
                                   << " and is of type: " << state->deviceType);
  ResolveProcessorType(state);
  CheckRunStatus(state);
}

void ThreadInformationProcessor::ResolveProcessorType(ThreadState* state) {
  const DeviceTypeRow* match = &kUnknownDeviceType;
  for (const DeviceTypeRow& row : kDeviceTypes) {
    if (row.deviceType == state->deviceType) {
      match = &row;
      break;
    }
  }
  state->processorType = match->processorType;
  state->coreClass = match->coreClass;
  state->is64Bit = match->is64Bit;
}

}  // namespace KOLTVESK
