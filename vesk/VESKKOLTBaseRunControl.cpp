// Run control, the status built from the state trackers, and hardware-thread selection.
#include <cstring>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/ScopeTracer.h"
#include "state/StateManagerList.h"
#include "state/ThreadRunState.h"
#include "state/ThreadState.h"
#include "vesk/BreakpointManager.h"
#include "vesk/DeviceService.h"
#include "vesk/PlatformControl.h"
#include "vesk/RunControl.h"
#include "vesk/VESKKOLTBase.h"

namespace KOLTVESK {

namespace {

constexpr const char* kStatus = "KOLTVESK::VESKKOLTBase::Status";
// With this core group Go and Stop act on the whole target domain, otherwise on the current
// thread. Step takes the current thread in either case.
constexpr std::uint32_t kCoreGroupGpc = 1;
constexpr std::uint32_t kUnknownBreakpointCode = 57;
constexpr std::uint32_t kUnsupportedResetCode = 38;

}  // namespace

kolt_e_ret VESKKOLTBase::Go(s_KOLTaddr* /*notRead*/) {
  RequireConnected();
  const TargetChange change;
  ClearCaches();
  if (configuredCoreGroup == kCoreGroupGpc) {
    runControl->GoAllInDomain(devices->GetTargetDomainId());
  } else {
    runControl->Go(devices->GetCurrentThread());
  }
  RunRequested();
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::Stop() {
  RequireConnected();
  // The current thread halted on its own (a breakpoint, a break condition) says nothing of the
  // others: only a target whose every thread is halted needs no halt.
  if (cachedStatus.runState == KOLT_RUNSTATE_STOPPED && stateManagers->AllHalted()) return KOLT_OK;
  if (configuredCoreGroup == kCoreGroupGpc) {
    runControl->HaltAllInDomain(devices->GetTargetDomainId());
  } else {
    runControl->Halt(devices->GetCurrentThread());
  }
  cachedStatus.runState = KOLT_RUNSTATE_REQUESTED;
  haltRequested = true;
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::Step(uint32_t count, uint32_t /*notRead*/, kolt_e_wstep kind) {
  RequireConnected();
  const TargetChange change;
  runControl->Step(devices->GetCurrentThread(), count, kind);
  RunRequested();
  ClearCaches();
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::Reset(kolt_s_reset reset) {
  RequireConnected();
  const TargetChange change;
  ClearCaches();
  ScopeTracer trace(&KOLTLogger::Instance(), 0xFFFFFFFF, "Resetting target...", "Reset complete");
  // A forced reset skips only the question whether the type is supported.
  if (reset.force == 0 && !IsResetTypeSupported(reset.type)) {
    throw KOLTStdException(kUnsupportedResetCode);
  }
  kolt_e_ret result = KOLT_OK;
  switch (reset.type) {
    case KOLT_RESET_PLATFORM:
      platform->ResetTarget();
      break;
    case KOLT_RESET_IO_PORT:
      result = IOPortReset();
      break;
    case KOLT_RESET_POWER_CYCLE:
      platform->PowerCycleTarget();
      break;
    default:
      throw KOLTStdException(kUnsupportedResetCode);
  }
  RunRequested();
  return result;
}

void VESKKOLTBase::RunRequested() {
  cachedStatus.runState = KOLT_RUNSTATE_REQUESTED;
  haltRequested = false;
  // The stop that ends this run is reported from the thread it starts from, until an event
  // makes another one current (a breakpoint hit, a named break).
  devices->TakeCurrentAsStopThread();
}

// Sends nothing to the target; it only drops the cached values.
kolt_e_ret VESKKOLTBase::Abort() {
  RequireConnected();
  ClearCaches();
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::Status(kolt_s_state* out) {
  if (out == nullptr) throw KOLTStdException(2);
  if (out->wasUnavailable == 1) cachedStatus.wasUnavailable = 0;

  const auto reportUnavailable = [&] {
    SetNoThreadsStatus();
    cachedStatus.wasUnavailable = 2;
    *out = cachedStatus;
    return KOLT_OK;
  };
  if (!connected) return reportUnavailable();

  // The states and records of the last call are filled anew in place: a status is asked every
  // 200 ms and at every question of the debugger, and the thread count seldom changes.
  StateManagerList::ThreadStates& states = statusStates;
  stateManagers->GetThreadStates(true, states);
  if (states.empty()) {
    threadRecords.clear();
    return reportUnavailable();
  }

  // Every field of a record but its link is copied below, the link set after.
  threadRecords.resize(states.size());
  std::size_t index = 0;
  for (const auto& entry : states) {
    CopyThreadState(&threadRecords[index], &entry.second.threadInfo);
    ++index;
  }
  for (std::size_t i = 0; i < threadRecords.size(); ++i) {
    threadRecords[i].next = i + 1 < threadRecords.size() ? &threadRecords[i + 1] : nullptr;
  }

  // The status reports the thread of the stop, not whichever thread was selected since to read
  // its registers. Its state is taken when its tracker saw something new, or when a halt this
  // object asked for finds it halted (a library need not tell of a thread that was halted
  // already, so "requested" must not outlive a halted target); otherwise the words of the stop
  // taken last stay as they were, checks included, so that one stop is reported once.
  static const ThreadState kAbsentThread;
  const std::uint32_t stopThread = devices->GetStopThread();
  const auto found = states.find(stopThread);
  const ThreadState& state = found != states.end() ? found->second : kAbsentThread;
  // Values taken over from the halt serve the check below only: whatever it did not take goes
  // when this status ends, however it ends.
  struct DropHaltValues {
    FetchedRegisterValues& values;
    ~DropHaltValues() { values.Clear(); }
  } dropHaltValues{haltRegisterValues};
  const bool halted =
      state.runState == ThreadRunState::Stopped || state.runState == ThreadRunState::Debug;
  const bool taken = state.changed || (haltRequested && halted);
  if (taken) {
    if (halted) haltRequested = false;
    cachedStatus.runState = static_cast<std::uint32_t>(state.runState);
    cachedStatus.breakCause = state.threadInfo.breakCause;
  }
  if (state.changed) {
    ClearCaches();
    // The debug-notification check below reads what the tracker read a moment before.
    // Only when the stop thread is the current one, which the check then reads through this
    // object.
    TakeOverHaltRegisters(stopThread, state);
  }
  statusText[0] = '\0';
  cachedStatus.threads = threadRecords.data();

  if (taken && cachedStatus.runState == KOLT_RUNSTATE_STOPPED) {
    if (cachedStatus.breakCause == KOLT_BREAK_BREAKPOINT ||
        cachedStatus.breakCause == KOLT_BREAK_WATCHPOINT) {
      try {
        breakpointManager->GetDeviceBreakpoints(state.koltBreakpointId);
      } catch (const KOLTStdException& exception) {
        if (exception.Code() != kUnknownBreakpointCode) throw;
        cachedStatus.breakCause = KOLT_BREAK_NONE;
      }
    } else {
      s_KOLTaddr ip = {};
      ip.kind = state.threadInfo.pc.kind;
      ip.segment = state.threadInfo.pc.segment;
      ip.offset = state.threadInfo.pc.offset + 1;
      std::uint32_t inStub = 0;
      if (CheckStopThreadForDebugNotification(state, &ip, &inStub) != KOLT_OK) {
        KOLT_LOG_LINE(kStatus, "WARNING: Debug notification check failed!");
      }
      if (inStub != 0) {
        cachedStatus.runState = KOLT_RUNSTATE_DEBUG;
        cachedStatus.breakCause = KOLT_BREAK_NONE;
        statusText[0] = '\0';
      }
    }
  }

  for (const auto& entry : states) {
    if (entry.second.wasUnavailable) cachedStatus.wasUnavailable = 2;
  }
  if (taken && cachedStatus.runState == KOLT_RUNSTATE_STOPPED && cachedStatus.breakCause != 0) {
    cachedStatus.hitBreakpointId = state.koltBreakpointId;
  }
  *out = cachedStatus;
  return KOLT_OK;
}

std::uint32_t VESKKOLTBase::SelectThread(std::uint32_t number) {
  const std::uint32_t did = devices->SetCurrentThread(number);
  ClearCaches();
  cachesGeneration = devices->GetCurrentThreadSetting().generation;
  return did;
}

kolt_e_ret VESKKOLTBase::HardwareThreadCommand(kolt_e_hwthreadcmd command,
                                               kolt_s_thread_state* record) {
  RequireConnected();
  if (record == nullptr) throw KOLTStdException(1, "Current Hardware Thread is missing");
  switch (command) {
    case KOLT_HWTHREAD_SELECT:
      // The status keeps reporting the thread of the stop: a selection to read or write another
      // thread is no news of the target.
      SelectThread(record->threadIndex);
      return KOLT_OK;
    case KOLT_HWTHREAD_GETCURRENT: {
      const std::uint32_t current = devices->GetCurrentThread();
      if (current == DeviceService::kNoDevice) {
        record->pcValid = 0;
        record->next = nullptr;
        record->threadIndex = 0;
        return KOLT_OK;
      }
      StateManagerList::ThreadStates states;
      stateManagers->GetThreadStates(false, states);
      const auto found = states.find(current);
      const ThreadState state = found != states.end() ? found->second : ThreadState();
      CopyThreadState(record, &state.threadInfo);
      record->next = nullptr;
      return KOLT_OK;
    }
    case KOLT_HWTHREAD_GETCOUNT:
      record->threadIndex = devices->GetThreadCount();
      return KOLT_OK;
    case KOLT_HWTHREAD_GETALL: {
      StateManagerList::ThreadStates states;
      stateManagers->GetThreadStates(false, states);
      kolt_s_thread_state* target = record;
      for (const auto& entry : states) {
        if (target == nullptr) throw KOLTStdException(61);
        kolt_s_thread_state* following = target->next;
        CopyThreadState(target, &entry.second.threadInfo);
        target->next = following;
        target = following;
      }
      return KOLT_OK;
    }
    default:
      return KOLT_FAILED;
  }
}

}  // namespace KOLTVESK
