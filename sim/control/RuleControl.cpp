// Control: reset, call log, rules, error texts.
#include <cstring>

#include "sim/VeskSimControl.h"
#include "sim/frame/Simulator.h"

using vesksim::Simulator;

extern "C" {

void VeskSim_Reset(void) {
  Simulator::Get().Reset();
}

VESK_UINT64 VeskSim_CallCount(void) {
  return Simulator::Get().log.Count();
}

VESK_UINT32 VeskSim_GetCall(VESK_UINT64 index, VeskSim_Call* out) {
  // The log is reached without taking stateMutex here, as are the rules and error texts below.
  return Simulator::Get().log.Get(index, out) ? 1u : 0u;
}

VESK_UINT64 VeskSim_CountCalls(VESK_UINT32 service, VESK_UINT32 slot) {
  return Simulator::Get().log.CountSite(service, slot);
}

void VeskSim_ClearCallLog(void) {
  Simulator::Get().log.Clear();
}

void VeskSim_SetCallLogEnabled(VESK_UINT32 on) {
  Simulator::Get().log.SetEnabled(on != 0);
}

VESK_UINT64 VeskSim_CurrentThreadNumber(void) {
  return vesksim::CurrentThreadNumber();
}

// Gives a rule its neutral starting state; the helpers below call it first and then set just the
// fields they need. The service and slot may be VESKSIM_ANY.
void VeskSim_InitRule(VeskSim_Rule* rule, VESK_UINT32 service, VESK_UINT32 slot) {
  if (rule == nullptr) return;
  // Zeroing the whole record also fills the message array with zero bytes, which AddFailure relies
  // on for its terminator.
  std::memset(rule, 0, sizeof *rule);
  rule->service = service;
  rule->slot = slot;
  rule->times = VESKSIM_TIMES_ALWAYS;
}

VESK_UINT32 VeskSim_AddRule(const VeskSim_Rule* rule) {
  // A null rule adds nothing and yields 0 in place of a rule id.
  return rule ? Simulator::Get().rules.Add(*rule) : 0u;
}

void VeskSim_RemoveRule(VESK_UINT32 ruleId) {
  Simulator::Get().rules.Remove(ruleId);
}

void VeskSim_ClearRules(void) {
  Simulator::Get().rules.Clear();
}

VESK_UINT32 VeskSim_RuleHits(VESK_UINT32 ruleId) {
  return Simulator::Get().rules.Hits(ruleId);
}

void VeskSim_ReleaseRule(VESK_UINT32 ruleId) {
  Simulator::Get().rules.Release(ruleId);
}

// Waits for up to timeoutMs and turns the outcome into 1 or 0. The id is the one returned when the
// rule was added.
VESK_UINT32 VeskSim_WaitUntilBlocked(VESK_UINT32 ruleId, VESK_UINT32 count, VESK_UINT32 timeoutMs) {
  return Simulator::Get().rules.WaitUntilBlocked(ruleId, count, timeoutMs) ? 1u : 0u;
}

VESK_UINT32 VeskSim_BlockedCount(VESK_UINT32 ruleId) {
  return Simulator::Get().rules.Blocked(ruleId);
}

// Shared body of VeskSim_FailAlways and VeskSim_FailOnce, which differ only in the times value.
static VESK_UINT32 AddFailure(VESK_UINT32 service, VESK_UINT32 slot, VESK_UINT32 error,
                              const char* message, VESK_INT32 times) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, service, slot);
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = error;
  rule.times = times;
  // Copies at most one byte less than the array holds. strncpy adds no terminator to a longer
  // text, so the last byte must still be the zero from VeskSim_InitRule.
  if (message) std::strncpy(rule.message, message, sizeof(rule.message) - 1);
  return VeskSim_AddRule(&rule);
}

VESK_UINT32 VeskSim_FailAlways(VESK_UINT32 service, VESK_UINT32 slot, VESK_UINT32 error,
                               const char* message) {
  return AddFailure(service, slot, error, message, VESKSIM_TIMES_ALWAYS);
}

VESK_UINT32 VeskSim_FailOnce(VESK_UINT32 service, VESK_UINT32 slot, VESK_UINT32 error,
                             const char* message) {
  return AddFailure(service, slot, error, message, 1);
}

// The times value stays at VESKSIM_TIMES_ALWAYS from VeskSim_InitRule, so the delay is not limited
// to one call.
VESK_UINT32 VeskSim_Delay(VESK_UINT32 service, VESK_UINT32 slot, VESK_UINT32 delayMs) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, service, slot);
  rule.action = VESKSIM_ACTION_DELAY;
  rule.delayMs = delayMs;
  return VeskSim_AddRule(&rule);
}

VESK_UINT32 VeskSim_GateDevice(VESK_UINT32 deviceId) {
  VeskSim_Rule rule;
  // Service and slot are left open, so the device id alone selects the calls.
  VeskSim_InitRule(&rule, VESKSIM_ANY, VESKSIM_ANY);
  rule.match = VESKSIM_MATCH_DEVICE;
  rule.deviceId = deviceId;
  rule.action = VESKSIM_ACTION_GATE;
  // The returned id is the handle for VeskSim_WaitUntilBlocked, VeskSim_BlockedCount and
  // VeskSim_ReleaseRule.
  return VeskSim_AddRule(&rule);
}

void VeskSim_SetErrorText(VESK_UINT32 error, const char* text) {
  Simulator::Get().errors.SetDefault(error, text ? text : "");
}

}  // extern "C"
