// The debugger's two objects that the server calls: the run-change callback, which keeps and
// shows every notification, and the keepalive, which answers that the debugger is there.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/com/ScopedComObject.h"
#include "platform/exdi/ExdiVesk.h"

namespace exdivesk_demo {

// One run-state notification as the server sent it.
struct RunChange {
  RUN_STATUS_TYPE status;
  HALT_REASON_TYPE reason;
  ADDRESS_TYPE address;
  DWORD exceptionCode;
  DWORD processor;
};

// "halted on a breakpoint at 0x402000, processor 2", "running, by the user"; a running target
// has no address.
std::string RunChangeText(const RunChange& change);

class RunChangeSink final : public exdivesk::com::ScopedComObject<IeXdiClientNotifyRunChg3> {
 public:
  STDMETHOD(NotifyRunStateChange)
  (RUN_STATUS_TYPE ersCurrent, HALT_REASON_TYPE ehrCurrent, ADDRESS_TYPE CurrentExecAddress,
   DWORD dwExceptionCode, DWORD dwProcessorNumber) noexcept override;

  // Every notification so far, oldest first. Called on the debugger's apartment thread, as the
  // notifications are.
  const std::vector<RunChange>& Received() const { return received_; }

 private:
  std::vector<RunChange> received_;
};

class KeepaliveAnswer final : public exdivesk::com::ScopedComObject<IeXdiKeepaliveInterface3> {
 public:
  STDMETHOD(IsDebugSessionAlive)() noexcept override {
    ++checks;
    return S_OK;
  }

  // How often the server has asked.
  std::atomic<int> checks{0};
};

}  // namespace exdivesk_demo
