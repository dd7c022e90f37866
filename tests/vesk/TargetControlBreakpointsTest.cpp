// Code breakpoints, the software-to-hardware fallback and break conditions of the target-control
// object over the simulated library.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/HostPrintCapture.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdivesk::test {
namespace {

// Sets, hits and clears breakpoints through the target-control object and checks both sides: the
// status, ids and exceptions the object gives, and the breakpoints and break conditions the
// simulated library then holds. A description goes in through Set, which yields the id that
// ClearBreakPoint takes and a later stop reports. The object may rewrite the description, so some
// tests look at it again after the call. The derived fixtures change the simulator before
// connecting, to give the target more threads or another processor type.
constexpr std::uint64_t kCode = VESKSIM_DEFAULT_RIP + 0x10;

class TargetControlBreakpoints : public TargetControlSimFixture {
 protected:
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    ConnectToHaltedThreads();
    // Throws away what was printed while connecting, so a test that takes the prints sees those of
    // its own calls.
    TakeHostPrints();
  }

  static kolt_s_bpdesc SoftwareCode(std::uint64_t address) {
    kolt_s_bpdesc description = {};
    description.BpKind = KOLT_BP_CODE;
    description.address.kind = KOLT_ADDR_LINEAR;
    description.address.offset = address;
    description.flags = KOLT_BPFLAG_SOFTWARE;
    return description;
  }
  static kolt_s_bpdesc Condition(const char* name) {
    kolt_s_bpdesc description = {};
    description.BpKind = KOLT_BP_BREAK_CONDITION;
    // Stores the caller's pointer, so the name must outlive the description; the tests pass
    // literals, or null to provoke a refusal.
    description.breakName = name;
    return description;
  }

  // The description is passed on by address, so changes the object makes, such as a switch to the
  // hardware flag, reach the caller.
  kolt_e_ret Set(kolt_s_bpdesc& description, std::uint32_t flag, std::uint32_t* id,
                 kolt_s_bpinfo* info) {
    return target->SetBreakPoint(&description, nullptr, flag, id, info);
  }

  // A null head gives an empty vector. Tests that set a condition by name call this first, while
  // the threads are present, and check that the target offers eight.
  std::vector<std::string> ConditionNames() {
    kolt_s_bplist* head = nullptr;
    EXPECT_EQ(target->InfoBreakPoint(&head), KOLT_OK);
    std::vector<std::string> names;
    for (const kolt_s_bplist* entry = head; entry != nullptr; entry = entry->next) {
      names.emplace_back(entry->desc.breakName);
    }
    return names;
  }

  static KoltErrorCode FailureCode(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const KOLTStdException& exception) {
      return exception.Code();
    }
    ADD_FAILURE() << "no KOLTStdException";
    return 0;
  }
};

// The stop names the breakpoint it was taken with; clearing the breakpoint afterwards makes it no
// other stop (the debugger would be told it again).
TEST_F(TargetControlBreakpoints, AHitIsReportedWithItsBreakpointForAsLongAsTheStopLasts) {
  kolt_s_bpdesc description = SoftwareCode(kCode);
  std::uint32_t id = 0;
  kolt_s_bpinfo info = {};
  ASSERT_EQ(Set(description, 0, &id, &info), KOLT_OK);
  EXPECT_EQ(VeskSim_LiveBreakpoints(1), 1u);
  // One breakpoint in total, and it is on thread 1: a software breakpoint is set once, unlike the
  // hardware fallback, which takes one on each of the four threads.
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 1u);
  ASSERT_EQ(ReadStatus().runState, KOLT_RUNSTATE_STOPPED);

  ASSERT_NE(VeskSim_HitAddress(1, kCode), 0u);
  kolt_s_state status = {};
  ASSERT_TRUE(WaitUntil([&] {
    status = ReadStatus();
    return status.breakCause == KOLT_BREAK_BREAKPOINT;
  }));
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_STOPPED);
  EXPECT_EQ(status.hitBreakpointId, id);

  ASSERT_EQ(target->ClearBreakPoint(KOLT_BP_CODE, id), KOLT_OK);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
  status = ReadStatus();
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_STOPPED);
  EXPECT_EQ(status.breakCause, KOLT_BREAK_BREAKPOINT);
  EXPECT_EQ(status.hitBreakpointId, id);
}

// A hit of a breakpoint the object did not set names no breakpoint of its own.
TEST_F(TargetControlBreakpoints, AHitOfABreakpointTheObjectDidNotSetNamesNone) {
  Service_Breakpoint* table = nullptr;
  // Goes to the library's own table, past the object, which therefore has no id for this
  // breakpoint.
  ASSERT_EQ(VESK_GetService(VESK_SERVICE_BREAKPOINT, reinterpret_cast<void**>(&table)), 0u);
  VESK_Breakpoint breakpoint = {};
  breakpoint.size = sizeof(breakpoint);
  breakpoint.deviceId = 1;
  breakpoint.type = VESK_BP_HARDWARE | VESK_BP_CODE;
  breakpoint.one = 1;
  breakpoint.address.size = sizeof(breakpoint.address);
  breakpoint.address.type = VESK_ADDRESS_LINEAR;
  breakpoint.address.offset = kCode;
  ASSERT_EQ(table->CreateBreakpoint(&breakpoint), 0u);
  ASSERT_EQ(VeskSim_HitBreakpoint(1, breakpoint.id), 1u);
  // Polling for the expected cause would not do: "none" is already true before the hit arrives, so
  // the test needs a status taken after events have settled.
  const kolt_s_state status = SettledStatus();
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_STOPPED);
  EXPECT_EQ(status.breakCause, KOLT_BREAK_NONE);
  ASSERT_EQ(table->RemoveBreakpointById(breakpoint.id), 0u);
}

TEST_F(TargetControlBreakpoints, ARefusedSoftwareBreakpointIsRetriedAsHardware) {
  VeskSim_RefuseSoftwareBreakpoints(1);
  struct FallbackCase {
    std::uint32_t flag;
    std::uint32_t status;
  };
  // The fallback is the same in both cases, but the reported status depends on the flag passed to
  // Set: 4 for flag 0, 1 for flag 1.
  for (const FallbackCase& c : {FallbackCase{0, 4}, FallbackCase{1, 1}}) {
    SCOPED_TRACE(c.flag);
    // Built anew for each case, because the fallback turns the flags of the description to
    // hardware and the next round would no longer begin with a software one.
    kolt_s_bpdesc description = SoftwareCode(kCode);
    std::uint32_t id = 0;
    kolt_s_bpinfo info = {};
    ASSERT_EQ(Set(description, c.flag, &id, &info), KOLT_OK);
    EXPECT_EQ(description.flags, KOLT_BPFLAG_HARDWARE);
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 4u);  // a hardware one on every thread
    // One id stands for the breakpoints on all four threads. If clearing left any behind, the
    // second round would count more than 4.
    ASSERT_EQ(target->ClearBreakPoint(KOLT_BP_CODE, id), KOLT_OK);
  }

  // When the hardware one is refused too, the caller sees the failure.
  VeskSim_FailAlways(VESK_SERVICE_BREAKPOINT, VESKSIM_ANY, VESK_E_BREAKPOINT_NO_RESOURCE, "full");
  kolt_s_bpdesc description = SoftwareCode(kCode);
  std::uint32_t id = 0;
  kolt_s_bpinfo info = {};
  EXPECT_EQ(FailureCode([&] { Set(description, 0, &id, &info); }), 43u);
  // The description keeps the hardware flag even though the second attempt failed, so a caller
  // cannot use it again as a software breakpoint without resetting it.
  EXPECT_EQ(description.flags, KOLT_BPFLAG_HARDWARE);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
}

TEST_F(TargetControlBreakpoints, ClearingAnUnknownIdOnlyTellsTheHost) {
  EXPECT_EQ(target->ClearBreakPoint(KOLT_BP_CODE, 77), KOLT_OK);
  const auto prints = TakeHostPrints();
  EXPECT_NE(std::find(prints.begin(), prints.end(), "ERROR: breakpoint ID not found!"),
            prints.end());
}

TEST_F(TargetControlBreakpoints, BreakConditionsActOnEveryThreadOfTheCoreGroup) {
  const std::vector<std::string> names = ConditionNames();
  EXPECT_EQ(names.size(), 8u);
  EXPECT_NE(std::find(names.begin(), names.end(), "Reset Break"), names.end());

  kolt_s_bpdesc reset = Condition("Reset Break");
  std::uint32_t id = 0;
  kolt_s_bpinfo info = {};
  ASSERT_EQ(Set(reset, 0, &id, &info), KOLT_OK);
  EXPECT_EQ(id, 2002u);
  for (std::uint32_t thread = 1; thread <= 4; ++thread) {
    // The object offers the condition as "Reset Break", while the library knows it as "RESET"; the
    // state has to be asked for under the library's name.
    EXPECT_EQ(VeskSim_GetBreakConditionState(thread, "RESET"), 1u) << thread;
  }
  ASSERT_EQ(target->ClearBreakPoint(KOLT_BP_BREAK_CONDITION, 2002), KOLT_OK);
  for (std::uint32_t thread = 1; thread <= 4; ++thread) {
    EXPECT_EQ(VeskSim_GetBreakConditionState(thread, "RESET"), 0u) << thread;
  }

  kolt_s_bpdesc unnamed = Condition(nullptr);
  EXPECT_EQ(FailureCode([&] { Set(unnamed, 0, &id, &info); }), 21u);
  // Differs from the offered name in case alone and is refused with the same code as a missing
  // name, so names must match exactly.
  kolt_s_bpdesc unknown = Condition("reset break");
  EXPECT_EQ(FailureCode([&] { Set(unknown, 0, &id, &info); }), 21u);
}

TEST_F(TargetControlBreakpoints, ABreakConditionForACoreGroupWithoutThreadsFails) {
  ASSERT_EQ(ConditionNames().size(), 8u);
  // Rebuilds the domain and the core group without threads. The object must then report code 56
  // and not succeed without having enabled anything.
  VeskSim_ClearTopology();
  VeskSim_AddTargetDomain(VESKSIM_DEFAULT_DOMAIN);
  VeskSim_AddCoreGroup(VESKSIM_DEFAULT_CORE_GROUP, VESKSIM_DEFAULT_DOMAIN);
  kolt_s_bpdesc smm = Condition("SMM Entry Break");
  std::uint32_t id = 0;
  kolt_s_bpinfo info = {};
  EXPECT_EQ(FailureCode([&] { Set(smm, 0, &id, &info); }), 56u);
}

TEST_F(TargetControlBreakpoints, TheConditionListIsEmptyWhenTheTargetSupportsNone) {
  VeskSim_SetBreakConditions(VESKSIM_DEFAULT_DOMAIN, "");
  // Starts as a non-null pointer that is never followed, so the null found afterwards must have
  // been written by the call.
  kolt_s_bplist* head = reinterpret_cast<kolt_s_bplist*>(this);
  ASSERT_EQ(target->InfoBreakPoint(&head), KOLT_OK);
  EXPECT_EQ(head, nullptr);
}

TEST_F(TargetControlBreakpoints, SettingAndClearingNeedTheConnection) {
  ASSERT_EQ(target->DisConnect(), KOLT_OK);
  kolt_s_bpdesc description = SoftwareCode(kCode);
  std::uint32_t id = 0;
  kolt_s_bpinfo info = {};
  EXPECT_EQ(FailureCode([&] { Set(description, 0, &id, &info); }), 15u);
  // While connected, an unknown id is accepted with KOLT_OK, so code 15 shows that the connection
  // is checked before the id.
  EXPECT_EQ(FailureCode([&] { target->ClearBreakPoint(KOLT_BP_CODE, 1); }), 15u);
}

// Eight threads in the core group, listed 1 to 8.
class TargetControlEightThreads : public TargetControlBreakpoints {
 protected:
  void SetUp() override {
    // Skips the SetUp of TargetControlBreakpoints, which would connect before threads 5 to 8
    // exist.
    TargetControlSimFixture::SetUp();
    for (std::uint32_t id = 5; id <= 8; ++id) {
      const std::string name = "Thread " + std::to_string(id);
      VeskSim_AddThread(id, VESKSIM_DEFAULT_DOMAIN, VESKSIM_DEFAULT_CORE_GROUP, "GPC", name.c_str(),
                        "TAV", 1);
    }
    ConnectToHaltedThreads();
    ASSERT_EQ(ConditionNames().size(), 8u);
  }

  // Makes the nth SetBreakCondition call for the thread fail.
  static void RefuseNthConditionCall(std::uint32_t thread, std::uint32_t nth) {
    VeskSim_Rule rule;
    VeskSim_InitRule(&rule, VESK_SERVICE_BREAK, SlotOf(&Service_Break::SetBreakCondition));
    // Both conditions must hold: the call is for this thread and is its nth. Calls for other
    // threads go through.
    rule.match = VESKSIM_MATCH_DEVICE | VESKSIM_MATCH_NTH;
    rule.deviceId = thread;
    rule.nth = nth;
    rule.action = VESKSIM_ACTION_FAIL;
    rule.error = VESK_E_INVALID_STATE;
    VeskSim_AddRule(&rule);
  }

  static std::vector<std::uint32_t> ThreadsWithSmmEntry() {
    std::vector<std::uint32_t> threads;
    for (std::uint32_t thread = 1; thread <= 8; ++thread) {
      if (VeskSim_GetBreakConditionState(thread, "smmentry") != 0) threads.push_back(thread);
    }
    return threads;
  }
};

TEST_F(TargetControlEightThreads, ABreakConditionRefusedOnOneThreadIsEnabledOnNone) {
  kolt_s_bpdesc smm = Condition("SMM Entry Break");
  std::uint32_t id = 0;
  kolt_s_bpinfo info = {};
  // Thread 4 refuses its first call. Threads 1 to 3 come before it in the list and may already
  // have the condition, so they must lose it again.
  RefuseNthConditionCall(4, 1);
  EXPECT_EQ(FailureCode([&] { Set(smm, 0, &id, &info); }), 54u);
  EXPECT_EQ(ThreadsWithSmmEntry(), std::vector<std::uint32_t>{});

  // A roll-back the library refuses too is logged, and the other threads are still rolled
  // back: only the refused one keeps the condition.
  VeskSim_ClearRules();
  // Calls are counted from when the rule is added: thread 4 was already asked in the first part,
  // yet its next call is the first again.
  RefuseNthConditionCall(4, 1);
  // For thread 2 the first call enables the condition and the second is the roll-back, so refusing
  // the second leaves it enabled there.
  RefuseNthConditionCall(2, 2);
  KoltLogCapture log;
  EXPECT_EQ(FailureCode([&] { Set(smm, 0, &id, &info); }), 54u);
  EXPECT_EQ(ThreadsWithSmmEntry(), std::vector<std::uint32_t>{2});
  const std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("ERROR: Could not disable break condition") != std::string::npos &&
           line.find("Device ID: 0x2, errorcode: 54") != std::string::npos;
  }));
}

class TargetControlLinearOnlyProcessor : public TargetControlBreakpoints {
 protected:
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    // Has to be set before connecting, which is why this SetUp does not go through that of
    // TargetControlBreakpoints.
    VeskSim_SetDeviceProperty(1, "DeviceType", "WEK");
    ConnectToHaltedThreads();
  }
};

TEST_F(TargetControlLinearOnlyProcessor, SegmentOffsetSoftwareBreakpointsUseTheOffsetAsLinear) {
  kolt_s_bpdesc description = SoftwareCode(kCode);
  description.address.kind = KOLT_ADDR_SEGMENT_OFFSET;
  description.address.segment = 0x10;
  std::uint32_t id = 0;
  kolt_s_bpinfo info = {};
  ASSERT_EQ(Set(description, 0, &id, &info), KOLT_OK);
  // The object rewrites the caller's description as well: the segment 0x10 plays no part, and
  // kCode is used as the linear address.
  EXPECT_EQ(description.address.kind, static_cast<std::uint32_t>(KOLT_ADDR_LINEAR));
  VESK_Breakpoint stored = {};
  bool found = false;
  // The id returned by Set is the object's own, not the library's, so the simulator is searched
  // over a range of library ids until one is found.
  for (std::uint32_t libraryId = 0x100; libraryId < 0x200 && !found; ++libraryId) {
    found = VeskSim_GetBreakpoint(libraryId, &stored) == 1;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(stored.address.offset, kCode);
  EXPECT_EQ(stored.address.type, VESK_ADDRESS_LINEAR);
}

// The library programs a thread's debug registers for a hardware breakpoint: the debug registers
// fetched ahead in one batch before a breakpoint is set or cleared are asked anew afterwards (the
// simulator programs none, so the test changes DR7 in the library's place).
TEST_F(TargetControlBreakpoints, DebugRegistersFetchedBeforeABreakpointChangeAreAskedAnew) {
  kolt_s_bpdesc description = SoftwareCode(kCode);
  description.flags = KOLT_BPFLAG_HARDWARE;
  std::uint32_t id = 0;
  kolt_s_bpinfo info = {};
  // The order matters: the second change clears the id that the first one obtained. The lambdas
  // capture by reference and so read it when they run.
  const struct {
    const char* name;
    std::function<void()> change;
  } kChanges[] = {
      {"SetBreakPoint", [&] { ASSERT_EQ(Set(description, 0, &id, &info), KOLT_OK); }},
      {"ClearBreakPoint", [&] { ASSERT_EQ(target->ClearBreakPoint(KOLT_BP_CODE, id), KOLT_OK); }},
  };
  std::uint64_t dr7 = 0x400;
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.name);
    // Empties the caches: the next debug register read fetches the debug registers in one batch.
    ASSERT_EQ(target->Abort(), KOLT_OK);
    kolt_u_regval value = {};
    // Reading DR0 brings DR7 into the cache with it, which is the value that must not answer
    // later.
    ASSERT_EQ(target->ReadRegister(KOLT_REG_DR0, &value), KOLT_OK);
    // Flips the two lowest bits, so each round uses a new value: 0x403 in the first and 0x400 in
    // the second. In the second round a stale answer would be 0x403.
    dr7 ^= 0x3;
    ASSERT_EQ(VeskSim_SetRegister(1, "dr7", dr7), 1u);
    c.change();
    ASSERT_EQ(target->ReadRegister(KOLT_REG_DR7, &value), KOLT_OK);
    EXPECT_EQ(value.u64, dr7);
  }
}

}  // namespace
}  // namespace exdivesk::test
