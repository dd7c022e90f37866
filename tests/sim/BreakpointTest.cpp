/*
 * Drives the simulated library's breakpoint and break-condition services through their function
 * tables and checks both the returned codes and what the simulator then reports. Each test starts
 * from a fresh fixture that resets, connects and fetches its tables, then builds a record, hands
 * it to a service and reads back the id, the slot or the stored copy. Simulator controls play the
 * part of the target: they set a thread running, hit an address or trigger a condition. Events
 * arrive asynchronously, so a test waits for them before it reads the recorder.
 */
#include <cstring>
#include <string>

#include "tests/sim/EventRecorder.h"
#include "tests/sim/SimTestFixture.h"

namespace {

// The table pointers are fetched once in SetUp and stay usable after a VeskSim_Reset() followed by
// a new Connect(), which the test of ids after a reset relies on.
class Breakpoints : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
    breakpoints = Fetch<Service_Breakpoint>(VESK_SERVICE_BREAKPOINT);
    information = Fetch<Service_BreakpointInformation>(VESK_SERVICE_BREAKPOINT_INFORMATION);
  }

  // Builds a record that the library accepts when the thread is halted and the type is known; a
  // test then spoils or replaces single fields. The size has to be 128, since a record with 64 is
  // refused. For a data breakpoint the address stays 0 and the caller fills in dataAddress.
  static VESK_Breakpoint Code(uint32_t did, uint32_t type, uint64_t address) {
    VESK_Breakpoint bp{};
    bp.size = 128;
    bp.deviceId = did;
    bp.type = type;
    bp.one = 1;
    bp.address = {24, 0, 0, address, VESK_ADDRESS_LINEAR, 0};
    return bp;
  }

  const Service_Breakpoint* breakpoints = nullptr;
  const Service_BreakpointInformation* information = nullptr;
};

// Slots are numbered from 1 within a thread, while ids rise across threads. Thread 1 takes slots 1
// to 4, the fifth request fails, and thread 2 still gets its own slot 1. Removing the second
// breakpoint frees slot 2, which the retried fifth request receives with an id above that of
// thread 2.
TEST_F(Breakpoints, FourDebugRegisterSlotsPerThread) {
  uint32_t ids[4] = {};
  for (uint32_t i = 0; i < 4; ++i) {
    VESK_Breakpoint bp = Code(1, VESK_BP_HARDWARE | VESK_BP_CODE, 0x401000 + i);
    ASSERT_EQ(breakpoints->CreateBreakpoint(&bp), 0u);
    EXPECT_EQ(bp.hardwareSlot, i + 1);
    ids[i] = bp.id;
    if (i > 0) {
      EXPECT_GT(ids[i], ids[i - 1]);
    }
  }
  // A data breakpoint competes for the same four slots as the code breakpoints, so it is refused
  // although its kind differs.
  VESK_Breakpoint fifth = Code(1, VESK_BP_HARDWARE | VESK_BP_DATA_WRITE, 0);
  fifth.dataAddress = 0x402000;
  EXPECT_EQ(breakpoints->CreateBreakpoint(&fifth), VESK_E_BREAKPOINT_NO_RESOURCE);
  // Another thread has its own slots.
  VESK_Breakpoint other = Code(2, VESK_BP_HARDWARE | VESK_BP_CODE, 0x401000);
  ASSERT_EQ(breakpoints->CreateBreakpoint(&other), 0u);
  EXPECT_EQ(other.hardwareSlot, 1u);
  // The count is taken for thread 1 alone; with the breakpoint of thread 2 there are five at this
  // point.
  EXPECT_EQ(VeskSim_LiveBreakpoints(1), 4u);

  // A freed slot is taken again; the id is new.
  ASSERT_EQ(breakpoints->RemoveBreakpointById(ids[1]), 0u);
  EXPECT_EQ(breakpoints->RemoveBreakpointById(ids[1]), VESK_E_BREAKPOINT_UNKNOWN_ID);
  // The record refused earlier is passed again unchanged: a failed creation leaves it fit for
  // another attempt.
  ASSERT_EQ(breakpoints->CreateBreakpoint(&fifth), 0u);
  EXPECT_EQ(fifth.hardwareSlot, 2u);
  EXPECT_GT(fifth.id, other.id);
}

// Each record differs from an acceptable one in a single respect, so each error code can be tied
// to its cause: the type, the size, a thread that does not exist, and a thread that is running.
TEST_F(Breakpoints, ChecksOfTheRecordAndTheThread) {
  VESK_Breakpoint bad = Code(1, 5, 0x401000);
  EXPECT_EQ(breakpoints->CreateBreakpoint(&bad), VESK_E_INVALID_PARAMETER);
  VESK_Breakpoint small = Code(1, VESK_BP_HARDWARE | VESK_BP_CODE, 0x401000);
  small.size = 64;
  EXPECT_EQ(breakpoints->CreateBreakpoint(&small), VESK_E_INVALID_PARAMETER);
  VESK_Breakpoint unknown = Code(42, VESK_BP_HARDWARE | VESK_BP_CODE, 0x401000);
  EXPECT_EQ(breakpoints->CreateBreakpoint(&unknown), VESK_E_INVALID_DEVICE);
  // Threads start halted, so the thread must be set running first or the creation would succeed.
  VeskSim_SetHalted(3, 0);
  VESK_Breakpoint running = Code(3, VESK_BP_HARDWARE | VESK_BP_CODE, 0x401000);
  EXPECT_EQ(breakpoints->CreateBreakpoint(&running), VESK_E_DEVICE_RUNNING);
}

TEST_F(Breakpoints, SoftwareBreakpointsNeedMappedCodeAndCanBeRefused) {
  VESK_Breakpoint mapped = Code(1, VESK_BP_CODE_SOFTWARE, VESKSIM_DEFAULT_RIP);
  ASSERT_EQ(breakpoints->CreateBreakpoint(&mapped), 0u);
  // Slot 0 means that no debug register is used, which is why hardware slots start at 1.
  EXPECT_EQ(mapped.hardwareSlot, 0u);
  VESK_Breakpoint unmapped = Code(1, VESK_BP_CODE_SOFTWARE, 0x2000000);
  EXPECT_EQ(breakpoints->CreateBreakpoint(&unmapped), VESK_E_BREAKPOINT_SOFTWARE_REFUSED);
  // The refusal switch is tested with the very address that was accepted above, so the mapping of
  // the code cannot be the cause of the error.
  VeskSim_RefuseSoftwareBreakpoints(1);
  VESK_Breakpoint refused = Code(1, VESK_BP_CODE_SOFTWARE, VESKSIM_DEFAULT_RIP);
  EXPECT_EQ(breakpoints->CreateBreakpoint(&refused), VESK_E_BREAKPOINT_SOFTWARE_REFUSED);
}

TEST_F(Breakpoints, InformationReturnsTheStoredRecord) {
  VESK_Breakpoint data = Code(2, VESK_BP_HARDWARE | VESK_BP_DATA_ACCESS, 0);
  data.dataSizeCode = 3;
  data.dataAddress = 0x403000;
  ASSERT_EQ(breakpoints->CreateBreakpoint(&data), 0u);
  VESK_Breakpoint info{};
  // The caller states the size of the output record before the call, just as for a creation.
  info.size = 128;
  ASSERT_EQ(information->GetBreakpointInformation(data.id, &info), 0u);
  EXPECT_EQ(info.type, VESK_BP_HARDWARE | VESK_BP_DATA_ACCESS);
  EXPECT_EQ(info.deviceId, 2u);
  EXPECT_EQ(info.dataAddress, 0x403000u);
  EXPECT_EQ(info.id, data.id);
  EXPECT_EQ(information->GetBreakpointInformation(data.id + 100, &info), VESK_E_INVALID_PARAMETER);
}

// An id kept from before a reset can therefore never name a newer breakpoint. The final count of 1
// shows that the reset itself removed the first breakpoint.
TEST_F(Breakpoints, IdsAreNotReusedAfterAReset) {
  VESK_Breakpoint first = Code(1, VESK_BP_HARDWARE | VESK_BP_CODE, 0x401000);
  ASSERT_EQ(breakpoints->CreateBreakpoint(&first), 0u);
  VeskSim_Reset();
  Connect();
  VESK_Breakpoint second = Code(1, VESK_BP_HARDWARE | VESK_BP_CODE, 0x401000);
  ASSERT_EQ(breakpoints->CreateBreakpoint(&second), 0u);
  EXPECT_GT(second.id, first.id);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 1u);
}

// A hit returns the id of the breakpoint it found, or 0 when the thread has none at that address,
// and a miss posts no event. The five events are the hit on thread 2, the hit on thread 1, and
// three Halt events.
TEST_F(Breakpoints, HitsHaltTheThreadAndPostTheLibraryId) {
  EventRecorder recorder;
  recorder.SubscribeAll();
  VESK_Breakpoint bp = Code(2, VESK_BP_HARDWARE | VESK_BP_CODE, 0x401010);
  ASSERT_EQ(breakpoints->CreateBreakpoint(&bp), 0u);
  VeskSim_SetHalted(2, 0);
  EXPECT_EQ(VeskSim_HitAddress(2, 0x401010), bp.id);
  EXPECT_EQ(VeskSim_HitAddress(3, 0x401010), 0u);  // another thread's debug registers
  EXPECT_EQ(VeskSim_IsHalted(2), 1u);
  // Switched on only after the first hit, so that hit brings no Halt events; the second brings
  // three, as many as the default target has threads besides thread 1.
  VeskSim_SetHitHaltsOthers(1);
  // The id 0x77 comes from this call and not from CreateBreakpoint; the event must carry it
  // unchanged.
  VeskSim_HitBreakpoint(1, 0x77);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(2000), 1u);
  const auto events = recorder.RunControl();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].type, VESK_RunControlEvent_Type_BreakpointHit);
  EXPECT_EQ(events[0].did, 2u);
  EXPECT_EQ(events[0].breakpointId, bp.id);
  EXPECT_EQ(events[1].breakpointId, 0x77u);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(events[i].type, VESK_RunControlEvent_Type_Halt);
  recorder.UnsubscribeAll();
}

TEST_F(Breakpoints, OptionalBreakpointStateEvents) {
  EventRecorder recorder;
  recorder.SubscribeAll();
  // The state events have to be asked for, and the default set is kept beside them. Exactly two
  // events must follow, so neither the creation nor the removal posts anything else.
  VeskSim_SetAutoEvents(VESKSIM_AUTO_DEFAULT | VESKSIM_AUTO_BREAKPOINT_STATE);
  VESK_Breakpoint bp = Code(1, VESK_BP_HARDWARE | VESK_BP_CODE, 0x401000);
  ASSERT_EQ(breakpoints->CreateBreakpoint(&bp), 0u);
  ASSERT_EQ(breakpoints->RemoveBreakpointById(bp.id), 0u);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(2000), 1u);
  const auto events = recorder.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, VESK_BreakStateChangeEvent_Type_Established);
  EXPECT_EQ(events[1].type, VESK_BreakStateChangeEvent_Type_Removed);
  recorder.UnsubscribeAll();
}

class BreakConditions : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
    table = Fetch<Service_Break>(VESK_SERVICE_BREAK);
  }
  // Returns the names in the library's order. The buffer is zeroed first, so a row that was not
  // filled starts with a null character and is skipped. The length is bounded by 260 because a
  // name of full length has no terminator.
  std::vector<std::string> List() {
    char names[64][260];
    std::memset(names, 0, sizeof names);
    EXPECT_EQ(table->GetBreakConditions(VESKSIM_DEFAULT_DOMAIN, 64, names), 0u);
    std::vector<std::string> listed;
    for (auto& name : names) {
      if (name[0]) listed.emplace_back(name, strnlen(name, 260));
    }
    return listed;
  }
  const Service_Break* table = nullptr;
};

// Names are compared with their case: "init" is refused where the list says "Init". A caller has
// to look up the listed spelling before it sets a condition.
TEST_F(BreakConditions, ListedInTheLibrarysSpelling) {
  VeskSim_SetBreakConditions(VESKSIM_DEFAULT_DOMAIN, "Init|SMMENTRY|vmexit|fancy");
  EXPECT_EQ(List(), (std::vector<std::string>{"Init", "SMMENTRY", "vmexit", "fancy"}));
  EXPECT_EQ(table->SetBreakCondition(1, "init", 1), VESK_E_INVALID_PARAMETER);
  ASSERT_EQ(table->SetBreakCondition(1, "Init", 1), 0u);
  EXPECT_EQ(VeskSim_GetBreakConditionState(1, "Init"), 1u);
  EXPECT_EQ(table->SetBreakCondition(99, "Init", 1), VESK_E_INVALID_DEVICE);
}

TEST_F(BreakConditions, ANameOfTwoHundredSixtyCharactersHasNoTerminator) {
  const std::string longName(260, 'x');
  VeskSim_SetBreakConditions(VESKSIM_DEFAULT_DOMAIN, (longName + "|init").c_str());
  char names[64][260];
  std::memset(names, 0, sizeof names);
  ASSERT_EQ(table->GetBreakConditions(VESKSIM_DEFAULT_DOMAIN, 64, names), 0u);
  // The explicit length is needed: without a terminator in row 0, reading it as a C string would
  // run on into row 1.
  EXPECT_EQ(std::string(names[0], 260), longName);
  EXPECT_STREQ(names[1], "init");
}

// Conditions are set per thread but can be queried for the whole domain: enabling one on thread 3
// alone turns the domain's answer from 0 to 1. The rules then imitate a library that succeeds
// without writing the state, and one that answers 2.
TEST_F(BreakConditions, StateIsEnabledWhenAnyThreadHasIt) {
  uint32_t state = 0xFFFF;
  ASSERT_EQ(table->GetBreakCondition(VESKSIM_DEFAULT_DOMAIN, "VMEXIT", &state), 0u);
  EXPECT_EQ(state, 0u);
  ASSERT_EQ(table->SetBreakCondition(3, "VMEXIT", 1), 0u);
  ASSERT_EQ(table->GetBreakCondition(VESKSIM_DEFAULT_DOMAIN, "VMEXIT", &state), 0u);
  EXPECT_EQ(state, 1u);

  VeskSim_Rule unwritten;
  VeskSim_InitRule(&unwritten, VESK_SERVICE_BREAK, 2);
  unwritten.action = VESKSIM_ACTION_SKIP_OUTPUT;
  // The rule is used up by one call, which leaves the next call to the second rule. The 0xFFFF put
  // into state beforehand shows that the successful call wrote nothing.
  unwritten.times = 1;
  VeskSim_AddRule(&unwritten);
  state = 0xFFFF;
  ASSERT_EQ(table->GetBreakCondition(VESKSIM_DEFAULT_DOMAIN, "VMEXIT", &state), 0u);
  EXPECT_EQ(state, 0xFFFFu);
  VeskSim_Rule two = unwritten;
  two.action = VESKSIM_ACTION_SET_OUTPUT;
  two.value = 2;
  VeskSim_AddRule(&two);
  ASSERT_EQ(table->GetBreakCondition(VESKSIM_DEFAULT_DOMAIN, "VMEXIT", &state), 0u);
  EXPECT_EQ(state, 2u);
}

// The event carries both texts exactly as given, and the running thread is halted again. The test
// never enables the condition, so triggering does not depend on that.
TEST_F(BreakConditions, TriggeringPostsABreakWithTheName) {
  EventRecorder recorder;
  recorder.SubscribeAll();
  VeskSim_SetHalted(2, 0);
  VeskSim_TriggerBreakCondition(2, "smmentry", "SMM");
  ASSERT_TRUE(recorder.WaitFor(1));
  const auto events = recorder.RunControl();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, VESK_RunControlEvent_Type_Break);
  EXPECT_EQ(events[0].text1, "smmentry");
  EXPECT_EQ(events[0].text2, "SMM");
  EXPECT_EQ(VeskSim_IsHalted(2), 1u);
  recorder.UnsubscribeAll();
}

}  // namespace
