// Everything known about one hardware thread, as its state tracker keeps it current. A value
// record: the tracker owns the live one, everybody else gets copies, and every copy (assignment,
// copy construction, snapshot, roll-back) keeps both texts to 255 characters and leaves the
// embedded record's next pointer null, so no copy can point into another thread's list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/CKOLT.h"
#include "state/RegisterValues.h"
#include "state/ThreadRunState.h"

namespace KOLTVESK {

// The register values the last event read from a halted thread, for the target-control object
// to take instead of reading them again: valid while the thread stays halted and nothing writes
// to it.
struct HaltRegisterValues {
  RegisterValues values;
  bool use64BitNames = false;      // the register names they were read by
  std::uint64_t readSequence = 0;  // the event's number (RegisterReadSequence); 0: none
};

struct ThreadState {
  // Longest text the embedded record keeps; longer ones are cut.
  static constexpr std::size_t kMaxTextLength = 255;

  ThreadState();
  ThreadState(const ThreadState& other);
  ThreadState& operator=(const ThreadState& other);
  ~ThreadState() = default;

  // The device name and the short run or stop reason, cut to kMaxTextLength characters.
  void SetName(std::string_view name);
  void SetStateText(std::string_view text);
  std::string_view Name() const;
  std::string_view StateText() const;

  std::uint32_t did = 0;          // the library's device id of the thread
  std::uint64_t threadIndex = 0;  // position among the accepted threads (holds a u32)
  ProcessorType processorType = PROCESSOR_TYPE_GENERIC_64;
  std::uint32_t coreClass = 5;  // 0..5
  ThreadRunState runState = ThreadRunState::NotResponding;
  std::uint32_t koltBreakpointId = 0;  // target-control id of the breakpoint hit last
  std::string deviceType = "<uninitialized>";
  kolt_s_thread_state threadInfo;  // handed to the target-control layer as it is
  bool is64Bit = false;
  bool changed = false;         // set by every applied event; cleared by a reader that asks
  bool wasUnavailable = false;  // power, reset or reconfiguration made the target unavailable
  bool powered = false;
  bool inReset = false;
  bool reconfiguring = false;
  bool populated = false;             // the one-time population succeeded
  bool initializationFailed = false;  // the last population attempt failed
  // What the last event read while leaving the thread halted; empty otherwise.
  HaltRegisterValues haltRegisters;
};

}  // namespace KOLTVESK
