/*
 * Gives event processors their shared path from a target event to a thread's new state. Process
 * empties the register memo, runs the derived ProcessEvent and attaches the registers read to a
 * thread left halted. When an event says too little, CheckRunStatus asks the target and, for a
 * halted thread, fills in the pc and execution mode before looking for a debug notification. The
 * x86 helpers in CKOLTDefault reach the thread through callbacks from the Bind methods, so their
 * register reads share the memo and their register writes empty it.
 */
#include "state/EventProcessor.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "state/HaltRegisterGroups.h"
#include "state/ITargetAccess.h"
#include "state/RegisterReadSequence.h"
#include "state/ThreadRunState.h"

namespace KOLTVESK {

namespace {

constexpr KoltErrorCode kNotImplementedCode = 4;

std::string ToLower(std::string_view text) {
  std::string lower(text);
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char above 0x7F can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string Did(const ThreadState& state) {
  return std::to_string(state.did);
}

}  // namespace

// An empty pattern is found in every text. "Single-Step" with "STEP" compares "single-step" with
// "step" and matches.
bool FindCaseInsensitive(std::string_view text, std::string_view pattern) {
  return ToLower(text).find(ToLower(pattern)) != std::string::npos;
}

EventProcessor::EventNotSupportedException::EventNotSupportedException()
    : std::runtime_error("The event processor does not support the given event type") {}

EventProcessor::EventProcessor(std::shared_ptr<EventQueue> eventQueue,
                               std::shared_ptr<ITargetAccess> targetAccess)
    : eventQueue_(std::move(eventQueue)), targetAccess_(std::move(targetAccess)) {
  // Tests the member, since the parameter has been moved from and is null by now. The queue is not
  // checked here.
  if (!targetAccess_) {
    throw std::invalid_argument("An event processor needs its thread's target access");
  }
}

// The access is released before the queue because it is the one that asks the queue.
EventProcessor::~EventProcessor() {
  targetAccess_.reset();
  eventQueue_.reset();
}

void EventProcessor::Process(const TargetEvent& event, Transaction<ThreadState>* transaction,
                             ThreadState* state) {
  ForgetRegisterMemo();
  // Values of an earlier event never go on with this one, whatever it commits.
  state->haltRegisters = HaltRegisterValues{};
  // Taken before the event's first read, so the number kept with the values is never newer than
  // any of them.
  const std::uint64_t sequence = BeginRegisterReads();
  ProcessEvent(event, transaction, state);
  // Any other run state keeps the empty values set above. If ProcessEvent throws, this is not
  // reached and they stay empty as well.
  if (state->runState == ThreadRunState::Stopped || state->runState == ThreadRunState::Debug) {
    state->haltRegisters = HaltRegisterValues{memo_, state->is64Bit, sequence};
  }
}

void EventProcessor::CheckRunStatus(ThreadState* state) {
  KOLT_LOG_LINE("EventProcessor::CheckRunStatus",
                "Manually checking the state of DID: " << state->did);
  std::uint32_t status = TARGET_RUN_STATUS_NOT_SUPPORTED;
  // A failed query throws before the state is changed, unlike an unexpected status, which is
  // recorded below as not responding.
  if (!Access().GetRunStatus(state->did, status)) {
    throw std::runtime_error("Failed to determine the state of the thread with DID: " +
                             Did(*state) + ". Error: " + Access().GetLastErrorText());
  }
  // Relies on the halted status being the highest of the expected values. This only logs; the
  // switch decides the state.
  if (status > TARGET_RUN_STATUS_HALTED) {
    KOLT_LOG_LINE(
        "EventProcessor::CheckRunStatus",
        "WARNING: Unexpected thread state while checking the thread's run status: "
            << state->did << ", State: "
            << (status == TARGET_RUN_STATUS_NOT_SUPPORTED ? "not supported" : "<unknown>"));
  }
  switch (status) {
    case TARGET_RUN_STATUS_RUNNING:
      state->powered = true;
      state->runState = ThreadRunState::Running;
      state->SetStateText("running");
      break;
    case TARGET_RUN_STATUS_HALTED:
      state->powered = true;
      state->runState = ThreadRunState::Stopped;
      // The run status tells that the thread stopped but not why, so a cause left from an earlier
      // stop is cleared.
      state->threadInfo.breakCause = KOLT_BREAK_NONE;
      state->SetStateText("stopped");
      // Must come before the notification check, which works on the pc stored here. Stopped is
      // already set, so that check can turn it into Debug.
      UpdateExecutionMode(state);
      CheckForDebugNotification(state);
      break;
    default:
      // Power and state text keep their earlier values, as this status says nothing about them.
      state->runState = ThreadRunState::NotResponding;
      break;
  }
}

// Both registers are read before the pc is touched, so a failed read throws with the old pc
// intact. A failure to find the execution mode throws after the new pc is stored.
void EventProcessor::UpdateExecutionMode(ThreadState* state) {
  std::uint64_t ip = 0;
  const kolt_e_regid ipRegister = state->is64Bit ? KOLT_REG_RIP : KOLT_REG_EIP;
  if (!ReadThreadRegister(*state, ipRegister, &ip)) {
    throw std::runtime_error("Failed to read RIP for thread with DID: " + Did(*state) +
                             ". Error: " + Access().GetLastErrorText());
  }
  std::uint64_t cs = 0;
  if (!ReadThreadRegister(*state, KOLT_REG_CS, &cs)) {
    throw std::runtime_error("Failed to read CS for thread with DID: " + Did(*state) +
                             ". Error: " + Access().GetLastErrorText());
  }
  state->threadInfo.pc = s_KOLTaddr{};
  state->threadInfo.pc.kind = KOLT_ADDR_SEGMENT_OFFSET;
  state->threadInfo.pc.offset = ip;
  // A segment selector has 16 bits, so the cast drops only the unused upper part of the register
  // value.
  state->threadInfo.pc.segment = static_cast<std::uint16_t>(cs);
  state->threadInfo.pcValid = KOLT_OK;
  if (CKOLTDefault::GetCpuExecutionMode(&state->threadInfo.executionMode,
                                        BindRegisterReader(*state),
                                        BindExtendedRegisterReader(*state)) != KOLT_OK) {
    throw std::runtime_error(
        "WARNING: Failed to determine the execution mode of the thread with DID: " + Did(*state));
  }
}

// Can only refine a halt: a failed check or a KOLTStdException is logged and leaves the thread
// Stopped. Other exceptions pass on to the caller.
void EventProcessor::CheckForDebugNotification(ThreadState* state) {
  std::uint32_t found = 0;
  try {
    const kolt_e_ret result = CKOLTDefault::CheckForDebugNotification(
        state->threadInfo.pc, &found, state->processorType, BindRegisterReader(*state),
        BindRegisterWriter(*state), BindExtendedRegisterReader(*state), BindMemoryReader(*state));
    if (result != KOLT_OK) {
      KOLT_LOG_LINE("EventProcessor::CheckForDebugNotification",
                    "WARNING: Debug notification check failed on DID: " << state->did);
      return;
    }
    // The helper reports "found" as KOLT_OK in this output, separately from its return value,
    // which tells whether the check itself worked.
    if (found == KOLT_OK) {
      state->runState = ThreadRunState::Debug;
      state->threadInfo.breakCause = KOLT_BREAK_NONE;
    }
  } catch (const KOLTStdException& exception) {
    // The halt stands; only the Debug state is not known.
    KOLT_LOG_LINE("EventProcessor::CheckForDebugNotification", KoltErrorText(exception));
  }
}

kolt_e_ret EventProcessor::ReadRegister(const ThreadState& state, kolt_e_regid id,
                                        kolt_u_regval* value) {
  return ReadThreadRegister(state, id, &value->u64) ? KOLT_OK : KOLT_FAILED;
}

// Tries the memo, then a batch read of the register's group, then a single read. A failed single
// read is not remembered, so the next request asks the target again.
bool EventProcessor::ReadThreadRegister(const ThreadState& state, kolt_e_regid id,
                                        std::uint64_t* value) {
  if (memo_.Find(id, value)) return true;
  ReadHaltGroup(state, id);
  if (memo_.Find(id, value)) return true;
  if (!Access().ReadRegister(state.did, state.is64Bit, id, value)) return false;
  memo_.Set(id, *value);
  return true;
}

// Values and group bits must be cleared together: with a bit left set, that group would count as
// read and its registers would be fetched one by one.
void EventProcessor::ForgetRegisterMemo() {
  memo_.Clear();
  memoGroupsRead_ = 0;
}

void EventProcessor::ReadHaltGroup(const ThreadState& state, kolt_e_regid id) {
  // The callback tells which registers the memo already holds, and the group bits tell which
  // batches were already made.
  const std::vector<kolt_e_regid> ids = TakeRegistersToBatch(
      HaltRegisterGroups(state.is64Bit), id, memoGroupsRead_, [this](kolt_e_regid member) {
        std::uint64_t known = 0;
        return memo_.Find(member, &known);
      });
  if (ids.empty()) return;
  std::vector<std::uint64_t> values(ids.size(), 0);
  // A plain bool array, because std::vector<bool> packs its bits and cannot hand out a bool
  // pointer. It starts all false, so an entry the access leaves alone counts as not read.
  const auto read = std::make_unique<bool[]>(ids.size());
  // A register that did not come back is read alone, with that read's failure.
  if (!Access().ReadRegisters(state.did, state.is64Bit, ids, values.data(), read.get())) return;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // If two of three registers came back, those two are stored and the third falls through to the
    // single read in ReadThreadRegister.
    if (read[i]) memo_.Set(ids[i], values[i]);
  }
}

kolt_e_ret EventProcessor::WriteRegister(const ThreadState& state, kolt_e_regid id,
                                         kolt_u_regval* value) {
  // The written register, and whatever depends on it, must be read anew.
  ForgetRegisterMemo();
  // The memo is already empty here, so even a failed write leaves no old value to be reused.
  return Access().WriteRegister(state.did, state.is64Bit, id, value->u64) ? KOLT_OK : KOLT_FAILED;
}

kolt_e_ret EventProcessor::ReadKUExtendedRegister(const ThreadState& state,
                                                  kolt_struct_s_kuextreg* request,
                                                  kolt_u_regval* value) {
  // The request is used as an MSR request below, so any other instruction is refused first. The
  // exception is caught in CheckForDebugNotification when it gets that far.
  if (request->Instruction != KOLT_KUEXT_MSR) throw KOLTStdException(kNotImplementedCode);
  return Access().ReadMsr(state.did, request->msr.msrIndex, &value->u64) ? KOLT_OK : KOLT_FAILED;
}

// Memory goes straight to the target on each call; the memo holds registers only.
kolt_e_ret EventProcessor::ReadMem(const ThreadState& state, s_KOLTaddr* address,
                                   std::uint8_t* buffer, std::uint32_t size) {
  return Access().ReadMemory(state.did, address, buffer, size) ? KOLT_OK : KOLT_FAILED;
}

// Like the other binders, captures this and the state by reference, so the callback must not
// outlive either. It sees the state as it is when called, including a changed is64Bit.
RegisterReader EventProcessor::BindRegisterReader(const ThreadState& state) {
  return [this, &state](kolt_e_regid id, kolt_u_regval* value) {
    return ReadRegister(state, id, value);
  };
}

// A write through this callback empties the memo, so reads that follow in the same check ask the
// target again.
RegisterWriter EventProcessor::BindRegisterWriter(const ThreadState& state) {
  return [this, &state](kolt_e_regid id, kolt_u_regval* value) {
    return WriteRegister(state, id, value);
  };
}

ExtendedRegisterReader EventProcessor::BindExtendedRegisterReader(const ThreadState& state) {
  return [this, &state](kolt_struct_s_kuextreg* request, kolt_u_regval* value) {
    return ReadKUExtendedRegister(state, request, value);
  };
}

MemoryReader EventProcessor::BindMemoryReader(const ThreadState& state) {
  return [this, &state](s_KOLTaddr* address, std::uint8_t* buffer, std::uint32_t size) {
    return ReadMem(state, address, buffer, size);
  };
}

}  // namespace KOLTVESK
