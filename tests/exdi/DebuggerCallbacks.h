// The debugger's own callback objects as a test hands them to the server: a run-change callback
// that records what it is told and a keepalive that answers as told.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/exdi/ExdiVesk.h"
#include "tests/exdi/TestComObject.h"

namespace exdi_test {

// One run-state notification, or GetRunStatus's five outputs.
struct Notification {
  RUN_STATUS_TYPE status;
  HALT_REASON_TYPE reason;
  ADDRESS_TYPE address;
  DWORD exceptionCode;
  DWORD processor;

  bool operator==(const Notification&) const = default;
};

inline void PrintTo(const Notification& n, std::ostream* out) {
  *out << "{status " << n.status << ", reason " << n.reason << ", address 0x" << std::hex
       << n.address << std::dec << ", exception " << n.exceptionCode << ", processor "
       << n.processor << "}";
}

// GetRunStatus's five outputs, each set beforehand to a value no answer carries, so that an output
// left unwritten shows.
inline Notification AskRunStatus(IeXdiServer3* server) {
  Notification answer{static_cast<RUN_STATUS_TYPE>(0x55), static_cast<HALT_REASON_TYPE>(0x55),
                      0x5555, 0x5555, 0x5555};
  EXPECT_EQ(server->GetRunStatus(&answer.status, &answer.reason, &answer.address,
                                 &answer.exceptionCode, &answer.processor),
            S_OK);
  return answer;
}

// The debugger's run-change callback: keeps every notification and counts those that came on
// another thread than the one that made it (the server's COM thread).
class RecordingRunChange final : public TestComObject<IeXdiClientNotifyRunChg3> {
 public:
  STDMETHOD(NotifyRunStateChange)
  (RUN_STATUS_TYPE ersCurrent, HALT_REASON_TYPE ehrCurrent, ADDRESS_TYPE CurrentExecAddress,
   DWORD dwExceptionCode, DWORD dwProcessorNumber) noexcept override {
    if (GetCurrentThreadId() != comThread) {
      ++callsOffTheComThread;
    }
    notifications.push_back(
        {ersCurrent, ehrCurrent, CurrentExecAddress, dwExceptionCode, dwProcessorNumber});
    return S_OK;
  }

  // References beyond the test's own.
  ULONG HeldByOthers() const { return references - 1; }

  // Read only on the COM thread, where the notifications arrive.
  std::vector<Notification> notifications;
  const DWORD comThread = GetCurrentThreadId();
  std::atomic<int> callsOffTheComThread{0};
};

// The debugger's keepalive: counts the checks, keeps the thread of the last, answers as told and
// runs a step inside the next check when given one.
class RecordingKeepalive final : public TestComObject<IeXdiKeepaliveInterface3> {
 public:
  STDMETHOD(IsDebugSessionAlive)() noexcept override {
    calledOn = GetCurrentThreadId();
    ++checks;
    if (duringCheck) {
      std::exchange(duringCheck, nullptr)();
    }
    return answer.load();
  }

  // References beyond the test's own.
  ULONG HeldByOthers() const { return references - 1; }

  std::atomic<int> checks{0};
  std::atomic<DWORD> calledOn{0};
  std::atomic<HRESULT> answer{S_OK};
  // Runs once, inside the next check, on the server's COM thread (as a call the apartment serves
  // while the check waits for the debugger).
  std::function<void()> duringCheck;
};

}  // namespace exdi_test
