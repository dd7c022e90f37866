// Code and data breakpoints through the breakpoint manager on the current thread, and break
// conditions (the reserved ids) on every thread of the core group.
#include <ios>
#include <string>
#include <vector>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "vesk/BreakService.h"
#include "vesk/BreakpointManager.h"
#include "vesk/DeviceService.h"
#include "vesk/VESKKOLTBase.h"

namespace KOLTVESK {

namespace {

// SetBreakPoint sends a break condition through BreakService to every thread of the current core
// group, and any other kind to the breakpoint manager for the current thread. The id it hands out
// for a condition is one that ClearBreakPoint can map back, which is how clearing picks between
// the same two ways. If enabling a condition fails on one thread, DisableBreakCondition takes it
// back from the threads before it. InfoBreakPoint links up a list that the object itself owns.
constexpr std::uint32_t kUnsupportedHookCode = 21;
constexpr std::uint32_t kSetBreakpointFailedCode = 43;
constexpr std::uint32_t kNoThreadsCode = 56;
constexpr std::uint32_t kLinearOnlyProcessorType = 28;
constexpr std::uint32_t kSoftwareToHardwareStatus = 4;

constexpr const char* kSetBreakpoint = "KOLTVESK::VESKKOLTBase::SetBreakPoint";

}  // namespace

kolt_e_ret VESKKOLTBase::SetBreakPoint(kolt_s_bpdesc* description, kolt_s_task* task, uint32_t flag,
                                       uint32_t* breakpointId, kolt_s_bpinfo* info) {
  RequireConnected();
  // The library programs debug registers for a breakpoint: those fetched ahead may be old.
  caches.ForgetFetchedRegisters();
  if (description == nullptr || breakpointId == nullptr || info == nullptr) {
    throw KOLTStdException(2);
  }
  if (flag != 0) info->status = 1;

  if (description->BpKind == KOLT_BP_BREAK_CONDITION) {
    if (description->breakName == nullptr) throw KOLTStdException(kUnsupportedHookCode);
    const std::uint32_t condition =
        BreakService::GetConditionIdByDisplayName(description->breakName);
    *breakpointId = BreakService::ToKoltBreakpointId(condition);
    std::vector<std::uint32_t> threads;
    if (!devices->GetCoreGroupThreads(currentCoreGroupId, threads) || threads.empty()) {
      throw KOLTStdException(kNoThreadsCode);
    }
    std::vector<std::uint32_t> enabled;
    enabled.reserve(threads.size());  // recording an enabled thread must not fail
    try {
      for (const std::uint32_t thread : threads) {
        breaks->RequestEnableHook(condition, thread);
        enabled.push_back(thread);
      }
    } catch (...) {
      // The caller is told the condition is not set, so the target must not stop on it.
      DisableBreakCondition(condition, enabled);
      throw;
    }
    return KOLT_OK;
  }

  const bool softwareCode =
      description->BpKind == KOLT_BP_CODE && (description->flags & KOLT_BPFLAG_SOFTWARE) != 0;
  if (processorType == kLinearOnlyProcessorType && softwareCode &&
      description->address.kind == KOLT_ADDR_SEGMENT_OFFSET) {
    description->address.kind = KOLT_ADDR_LINEAR;
  }
  try {
    breakpointManager->SetBreakpoint(devices->GetCurrentThread(), description, breakpointId, info);
  } catch (const KOLTStdException& exception) {
    const bool retryAsHardware = exception.Code() == kSetBreakpointFailedCode &&
                                 description->BpKind == KOLT_BP_CODE &&
                                 (description->flags & KOLT_BPFLAG_HARDWARE) == 0;
    if (!retryAsHardware) throw;
    // The target refused a software breakpoint: a hardware one at the same place is the next
    // best thing, and its flags tell the caller so.
    info->status = kSoftwareToHardwareStatus;
    description->flags = KOLT_BPFLAG_HARDWARE;
    return SetBreakPoint(description, task, flag, breakpointId, info);
  }
  return KOLT_OK;
}

void VESKKOLTBase::DisableBreakCondition(std::uint32_t condition,
                                         const std::vector<std::uint32_t>& threads) noexcept {
  for (const std::uint32_t thread : threads) {
    // Every exception must be caught inside the loop: one that escaped a noexcept function would
    // end the process, and the remaining threads would keep the condition.
    try {
      breaks->RequestDisableHook(condition, thread);
    } catch (const KOLTStdException& failure) {
      KOLT_LOG_LINE(kSetBreakpoint, "ERROR: Could not disable break condition "
                                        << condition << " of Device ID: 0x" << std::hex << thread
                                        << ", errorcode: " << std::dec << failure.Code());
    } catch (...) {
      KOLT_LOG_LINE(kSetBreakpoint, "ERROR: Could not disable break condition "
                                        << condition << " of Device ID: 0x" << std::hex << thread
                                        << ", unknown exception occurred");
    }
  }
}

kolt_e_ret VESKKOLTBase::ClearBreakPoint(kolt_e_bpkind /*kind*/, uint32_t breakpointId) {
  RequireConnected();
  // As for SetBreakPoint: the debug registers fetched ahead may be old.
  caches.ForgetFetchedRegisters();
  const std::uint32_t condition = BreakService::FromKoltBreakpointId(breakpointId);
  if (condition == 0) {
    breakpointManager->DeleteBreakpoint(breakpointId);
    return KOLT_OK;
  }
  std::vector<std::uint32_t> threads;
  if (!devices->GetCoreGroupThreads(currentCoreGroupId, threads)) return KOLT_OK;
  for (const std::uint32_t thread : threads) breaks->RequestDisableHook(condition, thread);
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::InfoBreakPoint(kolt_s_bplist** head) {
  if (head == nullptr) throw KOLTStdException(2);
  breakConditions.clear();
  breaks->GetSupportedBreaks(breakConditions, devices->GetTargetDomainId());
  // Elements of a std::list do not move, so their addresses can serve as links. Each entry is
  // hooked to the one before it, and the last keeps the null set at the top of the loop.
  kolt_s_bplist* previous = nullptr;
  for (kolt_s_bplist& entry : breakConditions) {
    entry.next = nullptr;
    if (previous != nullptr) previous->next = &entry;
    previous = &entry;
  }
  *head = breakConditions.empty() ? nullptr : &breakConditions.front();
  return KOLT_OK;
}

}  // namespace KOLTVESK
