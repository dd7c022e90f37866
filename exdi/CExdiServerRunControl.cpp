// Target information, run control, run-change registration and run-state reporting.
#include <string>
#include <thread>
#include <utility>

#include "exdi/CExdiServer.h"
#include "exdi/ExdiBreakpointList.h"
#include "exdi/KoltHelper.h"
#include "exdi/RunStateReporting.h"
#include "platform/com/ExceptionToHResult.h"
#include "platform/com/TaskMemString.h"

using exdivesk::com::ComPtr;
using exdivesk::com::HResultFromCaughtException;
using exdivesk::com::TaskMemString;

namespace {

constexpr const wchar_t* PROBE_NAME = L"Tavrel VESK Target";

// The target name is a narrow text; each character becomes one 16-bit character.
std::wstring Widened(const char* text) {
  std::wstring wide;
  for (const char* at = text; at != nullptr && *at != '\0'; ++at) {
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*at)));
  }
  return wide;
}

}  // namespace

STDMETHODIMP CExdiServer::GetTargetInfo(PGLOBAL_TARGET_INFO_STRUCT pgti) noexcept {
  try {
    if (pgti == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    const char* targetName = connection_.targetName != nullptr ? connection_.targetName : "";
    EXDI_LOG_AT(1) << "Connected to target: " << targetName;
    TaskMemString name = TaskMemString::Copy(Widened(targetName));
    TaskMemString probe = TaskMemString::Copy(PROBE_NAME);
    // Half an answer would leave the debugger with a null name: hand out both or neither.
    if (!name || !probe) {
      return E_OUTOFMEMORY;
    }
    pgti->TargetProcessorFamily = 0;
    pgti->dbc = DEBUG_ACCESS_CAPABILITIES_STRUCT{};
    pgti->szTargetName = name.Release();
    pgti->szProbeName = probe.Release();
    return S_OK;
  } catch (...) {
    return HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::GetRunStatus(PRUN_STATUS_TYPE persCurrent, PHALT_REASON_TYPE pehrCurrent,
                                       PADDRESS_TYPE pCurrentExecAddress, DWORD* pdwExceptionCode,
                                       DWORD* pdwProcessorNumberOfLastEvent) noexcept {
  try {
    EXDI_LOG_AT(5) << "Entry";
    if (persCurrent == nullptr || pehrCurrent == nullptr || pCurrentExecAddress == nullptr ||
        pdwExceptionCode == nullptr || pdwProcessorNumberOfLastEvent == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    if (emulateRunning_) {
      // A target just started may not report itself running yet; the next poll asks it and
      // reports what it finds as a change.
      emulateRunning_ = false;
      ForgetLastStatus();
      lastReported_ = ReportedRunState{rsRunning, hrUnknown, 0, 0};
      *persCurrent = lastReported_.status;
      *pehrCurrent = lastReported_.reason;
      *pCurrentExecAddress = lastReported_.address;
      EXDI_LOG_AT(2) << "Emulating running status after go\\step";
      *pdwExceptionCode = 0;
      *pdwProcessorNumberOfLastEvent = lastReported_.processor;
      return S_OK;
    }
    GetStatusChange(persCurrent, pehrCurrent, pCurrentExecAddress, pdwProcessorNumberOfLastEvent);
    *pdwExceptionCode = 0;
    return S_OK;
  } catch (...) {
    return HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::Run() noexcept {
  try {
    EXDI_LOG_AT(5) << "Entry";
    // The target must not stop at a breakpoint the debugger deleted and the target kept.
    breakpoints_->RetryRefusedClears();
    haltAsked_ = false;
    const kolt_e_ret go = gate_->ExecuteKolt(&CKOLT::Go, nullptr);
    // Bytes read while the target was halted must not be served once it may have run: even a
    // refused go may have started some of its threads.
    ForgetDmaReads();
    if (go != KOLT_OK) {
      // The debugger is told nothing of a run: the stop it knows of is still the target's.
      EXDI_LOG_AT(2) << "Failed to run the target. Error: " << gate_->GetLastErrorText();
      return E_FAIL;
    }
    TellRunning();
    return S_OK;
  } catch (...) {
    return HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::Halt() noexcept {
  try {
    EXDI_LOG_AT(5) << "Entry";
    emulateRunning_ = false;
    ForgetLastStatus();
    // Bytes read by DMA while the target ran are not served once it stops.
    ForgetDmaWindow();
    if (gate_->ExecuteKolt(&CKOLT::Stop) != KOLT_OK) {
      return E_FAIL;
    }
    haltAsked_ = true;
    return S_OK;
  } catch (...) {
    return HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::DoSingleStep(DWORD dwProcessorNumber) noexcept {
  try {
    EXDI_LOG_AT(5) << "Entry";
    if (!SelectHardwareThread(*gate_, dwProcessorNumber)) {
      EXDI_LOG_AT(4) << "Failed to change active thread";
      return E_FAIL;
    }
    haltAsked_ = false;
    const kolt_e_ret step = gate_->ExecuteKolt(&CKOLT::Step, 1u, 0u, kolt_e_wstep{0});
    ForgetDmaReads();
    if (step != KOLT_OK) {
      EXDI_LOG_AT(2) << "Failed to step processor " << dwProcessorNumber
                     << ". Error: " << gate_->GetLastErrorText();
      return E_FAIL;
    }
    TellRunning();
    return S_OK;
  } catch (...) {
    return HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::Reboot() noexcept {
  try {
    EXDI_LOG_AT(5) << "Entry";
    const bool wasEmulatingRunning = emulateRunning_;
    emulateRunning_ = true;
    haltAsked_ = false;
    const kolt_e_ret reset = gate_->ExecuteKolt(&CKOLT::Reset, kolt_s_reset{});
    // Even a refused reset may have reached the target.
    ForgetDmaReads();
    if (reset != KOLT_OK) {
      // Nothing was started: the next poll must not pretend the target runs.
      emulateRunning_ = wasEmulatingRunning;
      return E_FAIL;
    }
    ForgetLastStatus();
    return S_OK;
  } catch (...) {
    return HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::StartNotifyingRunChg(IeXdiClientNotifyRunChg3* pieXdiClientNotifyRunChg,
                                               DWORD* pdwConnectionCookie) noexcept {
  try {
    if (pieXdiClientNotifyRunChg == nullptr || pdwConnectionCookie == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    if (runChangeCallback_) {
      EXDI_LOG_AT(5) << "E_FAIL: callback already set";
      return E_FAIL;
    }
    *pdwConnectionCookie = RunChgConnectionCookie;
    runChangeCallback_ = ComPtr<IeXdiClientNotifyRunChg3>(pieXdiClientNotifyRunChg);
    return S_OK;
  } catch (...) {
    return HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::StopNotifyingRunChg(DWORD dwConnectionCookie) noexcept {
  try {
    if (dwConnectionCookie != RunChgConnectionCookie) {
      EXDI_LOG_AT(5) << "E_INVALIDARG: invalid connection cookie";
      return E_INVALIDARG;
    }
    // The field is cleared before the release runs, in case the release calls back in.
    const ComPtr<IeXdiClientNotifyRunChg3> released = std::move(runChangeCallback_);
    return S_OK;
  } catch (...) {
    return HResultFromCaughtException();
  }
}

bool CExdiServer::GetStatusChange(RUN_STATUS_TYPE* runStatus, HALT_REASON_TYPE* haltReason,
                                  ADDRESS_TYPE* address, DWORD* processor) {
  kolt_s_state status{};
  std::lock_guard guard(statusMutex_);
  const PollOutcome outcome = PollStatusUntilSettled(
      status,
      [this](kolt_s_state& record) {
        return gate_->ExecuteKolt(&CKOLT::Status, &record) == KOLT_OK;
      },
      [this](const kolt_s_state& record) {
        // A halt that did not bring every thread to a halt is not repeated for the same stop:
        // each try holds this thread for the pause after it.
        if (unhaltedStop_ == WordsOf(record)) {
          return false;
        }
        EXDI_LOG_AS(3, "CExdiServer::GetStatusChange")
            << "Not all threads are in valid state. Force all cores to halt.";
        gate_->ExecuteKolt(&CKOLT::Stop);
        std::this_thread::sleep_for(FORCED_HALT_PAUSE);
        return true;
      });
  // A failed Status tells nothing of the target: no change, whatever the record's words say.
  if (outcome != PollOutcome::StatusFailed) {
    if (outcome == PollOutcome::ThreadsWithoutPc) {
      unhaltedStop_ = WordsOf(status);
    } else {
      unhaltedStop_.reset();
    }
    if (lastWords_ != WordsOf(status)) {
      UpdateStatus(status, runStatus, haltReason, address, processor);
      // A stop told: what DMA read while the target ran may have changed since.
      if (*runStatus == rsHalted) {
        ForgetDmaWindow();
      }
      lastWords_ = WordsOf(status);
      lastReported_ = ReportedRunState{*runStatus, *haltReason, *address, *processor};
      // The debugger now knows what the target does since it was started: GetRunStatus must not
      // contradict it with the running answer of a target that may not have started yet.
      emulateRunning_ = false;
      return true;
    }
  }
  *runStatus = lastReported_.status;
  *haltReason = lastReported_.reason;
  *address = lastReported_.address;
  *processor = lastReported_.processor;
  return false;
}

void CExdiServer::UpdateStatus(kolt_s_state& status, RUN_STATUS_TYPE* runStatus,
                               HALT_REASON_TYPE* haltReason, ADDRESS_TYPE* address,
                               DWORD* processor) {
  if (status.runState != KOLT_RUNSTATE_STOPPED) {
    *runStatus = rsRunning;
    *haltReason = hrUnknown;
    *address = 0;
    *processor = 0;
    EXDI_LOG_AT(2) << "Target is running";
    return;
  }
  const kolt_s_thread_state* thread = GetInterestingThread(status);
  *runStatus = rsHalted;
  if (thread == nullptr) {
    // Halted without any thread record: no thread to attribute it to.
    *haltReason = hrUnknown;
    *address = 0;
    *processor = 0;
    EXDI_LOG_AT(2) << "Target is halted without thread states. Reason "
                   << HaltReasonName(hrUnknown);
    return;
  }
  *haltReason = HaltReasonForBreakCause(thread->breakCause);
  *processor = thread->threadIndex;
  *address = thread->pc.offset;
  EXDI_LOG_AT(2) << "Current thread is " << std::hex << thread->threadIndex << " IP "
                 << thread->pc.offset << " Reason " << HaltReasonName(*haltReason);
}

kolt_s_thread_state* CExdiServer::GetInterestingThread(kolt_s_state& status) {
  for (const kolt_s_thread_state* thread = status.threads; thread != nullptr;
       thread = thread->next) {
    EXDI_LOG_AT(2) << "Thread " << std::hex << thread->threadIndex << " IP " << thread->pc.offset
                   << " Reason " << thread->breakCause;
  }
  return ChooseInterestingThread(status);
}

void CExdiServer::TellRunning() {
  emulateRunning_ = true;
  ForgetLastStatus();
  lastReported_ = ReportedRunState{rsRunning, hrUser, 0, 0};
  if (const ComPtr<IeXdiClientNotifyRunChg3> callback = runChangeCallback_) {
    callback->NotifyRunStateChange(rsRunning, hrUser, 0, 0, 0);
  }
}

void CExdiServer::ForgetLastStatus() {
  lastWords_.reset();
  unhaltedStop_.reset();
}

void CExdiServer::NotifyStatusChange() {
  // Held for the call, so that a callback unregistering itself meanwhile is not released under it.
  const ComPtr<IeXdiClientNotifyRunChg3> callback = runChangeCallback_;
  if (!callback) {
    return;
  }
  try {
    RUN_STATUS_TYPE runStatus = rsRunning;
    HALT_REASON_TYPE haltReason = hrNone;
    ADDRESS_TYPE address = 0;
    DWORD processor = 0;
    if (!GetStatusChange(&runStatus, &haltReason, &address, &processor)) {
      return;
    }
    callback->NotifyRunStateChange(runStatus, haltReason, address, 0, processor);
    EXDI_LOG_AT(2) << "NotifyRunStateChange changed with processor " << processor << " and address "
                   << std::hex << address;
  } catch (...) {
    // The poll runs again with the next keepalive round; nothing may leave the keepalive check.
    EXDI_LOG_AT(2) << "Run state poll failed";
  }
}
