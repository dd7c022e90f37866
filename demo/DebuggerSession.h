// One debugging session as a debugger holds it: the server created by its class identifier
// through COM, the target shown, a breakpoint hit, a step, a halt, the release. Each step says
// what it did; a step that fails throws StepFailed with what failed.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "demo/DebuggerCallbacks.h"
#include "platform/com/ComPtr.h"
#include "platform/exdi/ExdiVesk.h"

namespace exdivesk_demo {

class StepFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DebuggerSession {
 public:
  // Runs every step in order.
  void Run();

 private:
  void Create();
  void ShowTarget();
  void ShowProcessors();
  void RegisterCallbacks();
  void ShowRunStatus();
  void ShowContext();
  void ShowCodeBytes();
  void SetBreakpoint();
  void RunToBreakpoint();
  void StepOnce();
  void RunAndHalt();
  void RemoveBreakpoint();
  void Release();

  // Serves the apartment until a notification after the first `from` reports the target halted;
  // that notification. Fails the step when none comes within the bound.
  RunChange WaitForHalt(size_t from, const std::string& step);
  // Serves the apartment until the events of the step have reached the server's view of the
  // target. Fails the step when they do not within the bound.
  void AwaitSettledTarget(const std::string& step);

  // The debugger's own objects outlive the server that holds them.
  RunChangeSink runChange_;
  KeepaliveAnswer keepalive_;
  exdivesk::com::ComPtr<IeXdiServer3> server_;
  exdivesk::com::ComPtr<IeXdiCodeBreakpoint3> breakpoint_;
  DWORD processors_ = 0;
  DWORD cookie_ = 0;
  ADDRESS_TYPE instructionPointer_ = 0;
  ADDRESS_TYPE breakpointAddress_ = 0;
};

}  // namespace exdivesk_demo
