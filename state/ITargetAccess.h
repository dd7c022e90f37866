// The narrow view of one hardware thread's target that the event processors use. Operations
// answer with a bool and keep the text of the last failure, because a failed read while an event
// is processed is an ordinary outcome there, not an exception.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/CKOLT.h"

namespace KOLTVESK {

class EventQueue;

// Run status answered by ITargetAccess::GetRunStatus.
enum TargetRunStatus : std::uint32_t {
  TARGET_RUN_STATUS_RUNNING = 0,
  TARGET_RUN_STATUS_HALTED = 1,
  TARGET_RUN_STATUS_NOT_SUPPORTED = 2,
};

// Breakpoint kind answered by ITargetAccess::GetBreakpointInfo.
enum TargetBreakpointKind : std::uint32_t {
  TARGET_BREAKPOINT_CODE = 0,
  TARGET_BREAKPOINT_DATA = 1,
};

class ITargetAccess {
 public:
  explicit ITargetAccess(std::shared_ptr<EventQueue> eventQueue);
  virtual ~ITargetAccess();

  ITargetAccess(const ITargetAccess&) = delete;
  ITargetAccess& operator=(const ITargetAccess&) = delete;

  virtual bool GetDeviceName(std::uint32_t did, std::string& name) = 0;
  virtual bool GetDeviceType(std::uint32_t did, std::string& type) = 0;
  // status: a TargetRunStatus.
  virtual bool GetRunStatus(std::uint32_t did, std::uint32_t& status) = 0;
  virtual bool ReadRegister(std::uint32_t did, bool use64BitNames, kolt_e_regid id,
                            std::uint64_t* value) = 0;
  // Reads the registers in one library batch: per register its value and whether it came back
  // (values and read flags as many as ids). False when the batch was refused as a whole. The
  // last error stays as it was, whatever the result: a register that did not come back is to be
  // read alone, and that read's failure is the one to report.
  virtual bool ReadRegisters(std::uint32_t did, bool use64BitNames,
                             std::span<const kolt_e_regid> ids, std::uint64_t* values,
                             bool* read) = 0;
  virtual bool WriteRegister(std::uint32_t did, bool use64BitNames, kolt_e_regid id,
                             std::uint64_t value) = 0;
  virtual bool ReadMemory(std::uint32_t did, const s_KOLTaddr* address, void* buffer,
                          std::uint64_t size) = 0;
  virtual bool ReadMsr(std::uint32_t did, std::uint32_t msr, std::uint64_t* value) = 0;
  // kind: a TargetBreakpointKind, left as the caller set it for a type without a kind.
  virtual bool GetBreakpointInfo(std::uint32_t libraryBreakpointId, std::uint32_t& kind,
                                 std::uint32_t& koltBreakpointId) = 0;
  // The text of the most recent failure; a later success does not clear it.
  virtual const std::string& GetLastErrorText() const = 0;

 protected:
  EventQueue& Queue() const { return *eventQueue_; }

 private:
  std::shared_ptr<EventQueue> eventQueue_;  // the thread's queue, asked before each target access
};

}  // namespace KOLTVESK
