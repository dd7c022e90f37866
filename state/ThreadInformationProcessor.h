// The one-time population of a thread's record: device name and type, the processor model the
// device type stands for, and the first run status. It ignores the event it is given.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "state/EventProcessor.h"

namespace KOLTVESK {

// One row of the device-type table: what a library device-type text says about the processor.
struct DeviceTypeRow {
  std::string_view deviceType;  // compared exactly: same characters, case and length
  ProcessorType processorType;
  std::uint32_t coreClass;  // 0..5
  bool is64Bit;
};

class ThreadInformationProcessor : public EventProcessor {
 public:
  using EventProcessor::EventProcessor;
  ~ThreadInformationProcessor() override;

  void ProcessEvent(const TargetEvent& event, Transaction<ThreadState>* transaction,
                    ThreadState* state) override;

  // Processor type, core class and 64-bit flag from the record's device type; a type that is in
  // no row gives the generic 64-bit processor, core class 5.
  static void ResolveProcessorType(ThreadState* state);

  // The fixed table, in the order it is searched.
  static std::span<const DeviceTypeRow> DeviceTypeTable();
};

}  // namespace KOLTVESK
