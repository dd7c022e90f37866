/*
 * Turns run-state notifications into text and stores them in arrival order, where the session's
 * waits look for them.
 */
#include "demo/DebuggerCallbacks.h"

#include "demo/SessionOutput.h"

namespace exdivesk_demo {

std::string RunChangeText(const RunChange& change) {
  std::string text = RunStatusText(change.status);
  // Only a halted target goes on to the address, the processor and, when not zero, the exception
  // code.
  if (change.status != rsHalted) {
    return text + ", " + HaltReasonText(change.reason);
  }
  text += " " + HaltReasonText(change.reason) + " at " +
          Hex(static_cast<uint64_t>(change.address)) + ", processor " +
          std::to_string(change.processor);
  if (change.exceptionCode != 0) {
    text += ", exception " + Hex(change.exceptionCode, 8);
  }
  return text;
}

STDMETHODIMP RunChangeSink::NotifyRunStateChange(RUN_STATUS_TYPE ersCurrent,
                                                 HALT_REASON_TYPE ehrCurrent,
                                                 ADDRESS_TYPE CurrentExecAddress,
                                                 DWORD dwExceptionCode,
                                                 DWORD dwProcessorNumber) noexcept {
  // The method is noexcept, so an exception leaving it would end the process. The entry is stored
  // before it is shown, so it stays available even when showing it fails.
  try {
    received_.push_back(
        {ersCurrent, ehrCurrent, CurrentExecAddress, dwExceptionCode, dwProcessorNumber});
    Say("  notified", RunChangeText(received_.back()));
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace exdivesk_demo
