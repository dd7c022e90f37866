// Connection arguments, connection and disconnection of the target-control object over the
// simulated library.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/KOLTStdException.h"
#include "state/IStateManager.h"
#include "state/StateManager.h"
#include "state/StateManagerList.h"
#include "tests/support/HostPrintCapture.h"
#include "tests/support/TargetControlSimFixture.h"
#include "tests/support/TestTrackerCreator.h"
#include "vesk/ProcessorModelNames.h"
#include "vesk/VESKKOLTBase.h"

namespace exdivesk::test {
namespace {

using KOLTVESK::VESKKOLTBase;

struct ArgumentCase {
  std::string text;
  VESKKOLTBase::Arguments expected;
};

TEST(ConnectionArguments, ParseByTheGrammar) {
  // Keys are turned to upper case and values keep theirs. The first equals sign splits, so "K=a=b"
  // gives "a=b"; a repeated key keeps its last value, and a missing key or value becomes an empty
  // string. Character 0x7F separates like a blank; its literal is split in two because the b after
  // it would otherwise be read as a hex digit.
  const std::vector<ArgumentCase> cases = {
      {"", {}},
      {"   ", {}},
      {"targetdevice=Foo\tvesKimplpath=E:\\x",
       {{"TARGETDEVICE", "Foo"}, {"VESKIMPLPATH", "E:\\x"}}},
      {"A=1 A=2", {{"A", "2"}}},
      {"STRICTAPIVERSION", {{"STRICTAPIVERSION", ""}}},
      {"K=a=b", {{"K", "a=b"}}},
      {"  x=1    y=2\r\n", {{"X", "1"}, {"Y", "2"}}},
      {"=v", {{"", "v"}}},
      {std::string("a=1\x7f"
                   "b=2"),
       {{"A", "1"}, {"B", "2"}}},
  };
  for (const ArgumentCase& c : cases) {
    // The quotes in the message make blank inputs visible.
    EXPECT_EQ(VESKKOLTBase::ParseArguments(c.text), c.expected) << "'" << c.text << "'";
  }
}

TEST(ProcessorModelNames, EveryTypeHasItsOwnNameAndOthersAreUnknown) {
  // The set drops duplicates, so its size equals the number of types only if no two share a name.
  std::set<std::string> names;
  for (std::uint32_t type = 0; type < PROCESSOR_TYPE_COUNT; ++type) {
    const std::string name = KOLTVESK::ProcessorModelName(type);
    EXPECT_FALSE(name.empty());
    names.insert(name);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(PROCESSOR_TYPE_COUNT));
  const std::string unknown = KOLTVESK::ProcessorModelName(PROCESSOR_TYPE_UNKNOWN);
  // PROCESSOR_TYPE_COUNT is the first value past the range and 0xFFFFFFFF the largest possible, so
  // both ends of the out-of-range values are covered.
  EXPECT_EQ(KOLTVESK::ProcessorModelName(PROCESSOR_TYPE_COUNT), unknown);
  EXPECT_EQ(KOLTVESK::ProcessorModelName(0xFFFFFFFF), unknown);
  EXPECT_NE(KOLTVESK::ProcessorModelName(PROCESSOR_TYPE_GENERIC_64), unknown);
}

class TargetControlConnect : public TargetControlSimFixture {
 protected:
  // Does not connect, unlike the breakpoint fixture: the tests need to arrange failures, arguments
  // or topology first.
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    TakeHostPrints();
  }

  // Compares whole messages; a print that merely contains the text does not count.
  static bool Printed(const std::vector<std::string>& prints, const std::string& text) {
    for (const std::string& print : prints) {
      if (print == text) return true;
    }
    return false;
  }

  // Adds up the five event kinds. A complete connection gives 5, one for each kind, and a proper
  // clean-up gives 0, so a single number shows leftovers of whatever kind.
  static std::uint32_t Subscribers() {
    std::uint32_t total = 0;
    for (std::uint32_t kind = 0; kind < 5; ++kind) total += VeskSim_SubscriberCount(kind);
    return total;
  }

  // Used before connecting, so that the threads are not already halted when a test looks for a
  // halt made by the connection.
  static void RunAllThreads() {
    for (std::uint32_t id = 1; id <= 4; ++id) VeskSim_SetHalted(id, 0);
  }

  // The 0 returned after a missing exception is not an expected code in this file, so the
  // comparison at the call fails too.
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

TEST_F(TargetControlConnect, DefaultArgumentsConnectTrackAndNameTheTarget) {
  VeskSim_SetImplementationIdentifier("SIMIMPL");
  // A device type no model is known by: the generic 64-bit processor.
  for (std::uint32_t id = 1; id <= 4; ++id) VeskSim_SetDeviceProperty(id, "DeviceType", "SIM");
  ConnectOrFail();

  EXPECT_EQ(VeskSim_IsConnected(), 1u);
  char client[64] = {};
  VeskSim_GetClientName(client, sizeof(client));
  EXPECT_STREQ(client, "WinDbg over test");
  EXPECT_STREQ(block.implementationId, "SIMIMPL");
  // The device type "SIM" set above has to end up as the generic name, both in the block and in
  // the message to the host.
  EXPECT_STREQ(block.targetName, KOLTVESK::ProcessorModelName(PROCESSOR_TYPE_GENERIC_64));
  EXPECT_EQ(block.flagA, KOLT_TRUE);
  EXPECT_EQ(block.flagB, KOLT_TRUE);
  EXPECT_EQ(Subscribers(), 5u);
  const auto prints = TakeHostPrints();
  EXPECT_TRUE(Printed(prints, std::string("INFO: Connected to Processor type: ") +
                                  block.targetName + " (4 threads)"));
  // Nothing asked for a halt, and no implementation path was handed over.
  EXPECT_EQ(CountOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain)), 0u);
  EXPECT_EQ(CountOf(VESKSIM_ENTRY, VESKSIM_ENTRY_SET_IMPLEMENTATION_PATH), 0u);

  // The number of threads comes back in threadIndex; the structure has no separate use for it in
  // this command.
  kolt_s_thread_state count = {};
  ASSERT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_GETCOUNT, &count), KOLT_OK);
  EXPECT_EQ(count.threadIndex, 4u);
  const kolt_s_state status = ReadStatus();
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_STOPPED);
}

struct KeyCase {
  const char* arguments;
  // Whether the connection itself is expected to halt the domain.
  bool halts;
  const char* implementationPath;  // null: none handed over
};

TEST_F(TargetControlConnect, EachArgumentKeyDoesWhatItSays) {
  // Only the rows with TARGETDEVICE halt, whatever the case of key and value. A given path has the
  // library's file name appended, so "D:\\impl" is handed over as "D:\\impl\\VeskApi_x64.dll".
  const std::vector<KeyCase> cases = {
      {"", false, nullptr},
      {"STRICTAPIVERSION", false, nullptr},
      {"VESKIMPLTYPE=quav", false, nullptr},
      {"TARGETDEVICE=Dev0", true, nullptr},
      {"targetdevice=dev0 STRICTAPIVERSION=1", true, nullptr},
      {"VESKIMPLPATH=D:\\impl", false, "D:\\impl\\VeskApi_x64.dll"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    target.reset();  // its trackers end before the simulator starts afresh
    VeskSim_Reset();
    // Built anew for each row after the simulator's reset, so neither connection state nor
    // arguments of the previous row carry over.
    target = std::make_shared<KOLTVESK::VESKKOLTSorvane>(veskApi, 1);
    TakeHostPrints();
    RunAllThreads();
    ConnectOrFail(c.arguments);
    // One call covers the domain, so the expected count is 1 and not one for each of the four
    // threads. The reset above keeps the calls of earlier rows out of it.
    EXPECT_EQ(CountOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain)),
              c.halts ? 1u : 0u);
    char path[256] = {};
    VeskSim_GetImplementationPath(path, sizeof(path));
    EXPECT_STREQ(path, c.implementationPath != nullptr ? c.implementationPath : "");
    if (c.implementationPath != nullptr) {
      EXPECT_TRUE(Printed(TakeHostPrints(), "INFO: Using Sorvane from D:\\impl"));
    }
    EXPECT_EQ(target->DisConnect(), KOLT_OK);
  }
}

TEST_F(TargetControlConnect, ARefusedImplementationPathStillConnects) {
  // Refusing the path is not fatal: the connection goes on without it and still reports success.
  VeskSim_FailAlways(VESKSIM_ENTRY, VESKSIM_ENTRY_SET_IMPLEMENTATION_PATH, VESK_E_NOT_SUPPORTED,
                     "no");
  EXPECT_EQ(Connect("VESKIMPLPATH=C:\\x"), KOLT_OK);
  EXPECT_EQ(VeskSim_IsConnected(), 1u);
}

TEST_F(TargetControlConnect, NoThreadsInCoreGroupOneConnectsWithStatusNotResponding) {
  VeskSim_ClearTopology();
  // The domain is added back so that listing its devices succeeds and merely yields no threads.
  VeskSim_AddTargetDomain(0x100);
  // Core group 1 without threads gives a warning and a working connection, whereas the same lack
  // in group 2 raises error 56.
  ConnectOrFail();
  const auto prints = TakeHostPrints();
  EXPECT_TRUE(Printed(prints, "WARNING: No threads with Core Group COREGROUP found."));
  EXPECT_TRUE(Printed(prints, std::string("INFO: Connected to Processor type: ") +
                                  KOLTVESK::ProcessorModelName(PROCESSOR_TYPE_GENERIC_64) +
                                  " (0 threads)"));
  const kolt_s_state status = ReadStatus();
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_NOT_RESPONDING);
  EXPECT_EQ(status.breakCause, 0u);
  // The thread list is null when there are no threads, so a reader of the status has to check it
  // before use.
  EXPECT_EQ(status.threads, nullptr);
  EXPECT_EQ(status.wasUnavailable, 2u);
}

TEST_F(TargetControlConnect, FailuresAfterTheSubscriptionLeaveNothingConnected) {
  struct FailureCase {
    const char* name;
    std::function<void()> arrange;
    std::uint32_t coreGroup;
    KoltErrorCode code;
  };
  // The first case needs no arrangement, as the default topology has no threads in core group 2.
  // The second makes the device query fail, and its invalid-device error comes out as 34.
  const std::vector<FailureCase> cases = {
      {"no thread in another core group", [] {}, 2, 56},
      {"device list refused",
       [] {
         VeskSim_FailAlways(VESK_SERVICE_DEVICE,
                            SlotOf(&Service_Device::GetNumTargetDomainDeviceIds),
                            VESK_E_INVALID_DEVICE, "no domain");
       },
       1, 34},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    target.reset();  // its trackers end before the simulator starts afresh
    VeskSim_Reset();
    // Has to follow the reset, which starts the simulator afresh and would undo the arrangement.
    c.arrange();
    target = std::make_shared<KOLTVESK::VESKKOLTSorvane>(veskApi, c.coreGroup);
    EXPECT_EQ(FailureCode([&] { Connect(); }), c.code);
    EXPECT_EQ(VeskSim_IsConnected(), 0u);
    EXPECT_EQ(Subscribers(), 0u);
    // Error 15 shows that the object itself also considers the connection gone, not just the
    // library.
    EXPECT_EQ(FailureCode([&] { target->Go(nullptr); }), 15u);
  }
}

TEST_F(TargetControlConnect, ARefusedEventSubscriptionFailsTheConnection) {
  struct RefusalCase {
    std::uint32_t slot;  // of the subscription the library refuses
    std::uint32_t error;
    KoltErrorCode code;
  };
  // Each row refuses a different subscription with a different library error, so the roll-back is
  // tried from every position and the translation of five errors is checked along the way, for
  // example a timeout to 33.
  const std::vector<RefusalCase> cases = {
      {SlotOf(&Service_Event::SubscribeTargetEvents), VESK_E_INVALID_PARAMETER, 1},
      {SlotOf(&Service_Event::SubscribeMessageEvents), VESK_E_INVALID_DEVICE, 34},
      {SlotOf(&Service_Event::SubscribeRunControlEvents), VESK_E_TIMEOUT, 33},
      {SlotOf(&Service_Event::SubscribeBreakStateChangeEvents), VESK_E_INVALID_STATE, 54},
      {SlotOf(&Service_Event::SubscribeReconfigurationEvents), VESK_E_NOT_SUPPORTED, 31},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.slot);
    target.reset();  // its trackers end before the simulator starts afresh
    VeskSim_Reset();
    VeskSim_FailAlways(VESK_SERVICE_EVENT, c.slot, c.error, "no more subscribers");
    target = std::make_shared<KOLTVESK::VESKKOLTSorvane>(veskApi, 1);
    // Written out instead of using FailureCode because the detail text is checked as well: it must
    // be the library's own message.
    try {
      Connect();
      ADD_FAILURE() << "connected";
    } catch (const KOLTStdException& exception) {
      EXPECT_EQ(exception.Code(), c.code);
      EXPECT_EQ(exception.Detail(), "no more subscribers");
    }
    EXPECT_EQ(Subscribers(), 0u);
    EXPECT_EQ(VeskSim_IsConnected(), 0u);
    // Only what was subscribed is removed: no removal is refused for a callback never added.
    for (const VeskSim_Call& call : Calls()) {
      // The refused slot is left out because its call is meant to fail. The remaining event calls,
      // removals included, must all return 0.
      if (call.service != VESK_SERVICE_EVENT || call.slot == c.slot) continue;
      EXPECT_EQ(call.result, 0u) << "slot " << call.slot;
    }
    EXPECT_EQ(FailureCode([&] { target->Go(nullptr); }), 15u);
  }
}

TEST_F(TargetControlConnect, NoThreadInAnotherCoreGroupNamesTheGroup) {
  // Replaces the object made by the fixture, which serves the default core group.
  target = std::make_shared<KOLTVESK::VESKKOLTSorvane>(veskApi, 2);
  try {
    Connect();
    FAIL() << "connected";
  } catch (const KOLTStdException& exception) {
    EXPECT_EQ(exception.Code(), 56u);
    // Group 2 appears under its name TALV, so the text depends on the number given to the
    // constructor.
    EXPECT_EQ(exception.Detail(),
              "No active threads in Core Group TALV. Please check target configuration and "
              "Sorvane version accordingly.");
  }
}

TEST_F(TargetControlConnect, RefusedLibraryConnectionCarriesTheLibraryMessage) {
  // Fails the last step of the library's own initialization, so there is no connection and no
  // subscription yet to undo.
  VeskSim_FailAlways(VESKSIM_ENTRY, VESKSIM_ENTRY_FINISH_INITIALIZATION, VESK_E_CONNECTION,
                     "No usable probes available");
  try {
    Connect();
    FAIL() << "connected";
  } catch (const KOLTStdException& exception) {
    EXPECT_EQ(exception.Code(), 13u);
    EXPECT_EQ(exception.Detail(), "No usable probes available");
  }
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  EXPECT_EQ(Subscribers(), 0u);
}

TEST_F(TargetControlConnect, DisConnectUnsubscribesAndWarnsWhenAlreadyDisconnected) {
  ConnectOrFail();
  EXPECT_EQ(target->DisConnect(), KOLT_OK);
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  EXPECT_EQ(Subscribers(), 0u);
  // Drops the prints of the first disconnection, so the warning found below must come from the
  // second.
  TakeHostPrints();

  // A repeated disconnection is harmless to the caller: it returns success and only warns.
  EXPECT_EQ(target->DisConnect(), KOLT_OK);
  EXPECT_TRUE(Printed(TakeHostPrints(),
                      "WARNING: VESK was already disconnected when DisConnect() was called."));
}

TEST_F(TargetControlConnect, AFailedStatusQueryStillLeavesTheObjectDisconnected) {
  ConnectOrFail();
  VeskSim_FailAlways(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_CONNECTION_STATUS, VESK_E_TIMEOUT, "slow");
  // The error reaches the caller, but the subscriptions are removed and the object is marked as
  // disconnected all the same.
  EXPECT_EQ(FailureCode([&] { target->DisConnect(); }), 33u);
  EXPECT_EQ(Subscribers(), 0u);
  EXPECT_EQ(FailureCode([&] { target->Stop(); }), 15u);
  // Reading the status does not throw without a connection, unlike Stop; it reports a target that
  // does not respond.
  const kolt_s_state status = ReadStatus();
  EXPECT_EQ(status.runState, KOLT_RUNSTATE_NOT_RESPONDING);
}

TEST_F(TargetControlConnect, DisConnectDuringAnEventFloodLeavesNoLibraryObjectAlive) {
  constexpr int kSessions = 6;
  constexpr int kEventsPerSession = 200;
  const std::uint32_t valueRead = SlotOf(&Service_OperationReceipt::GetValueAsUInt64);
  // Events are delivered on several library threads.
  VeskSim_SetEventThreads(3, 0);
  for (int session = 0; session < kSessions; ++session) {
    SCOPED_TRACE(session);
    target = std::make_shared<KOLTVESK::VESKKOLTSorvane>(veskApi, 1);
    ConnectOrFail();
    // Each register value is read so slowly that a halt's processing lasts far longer than the
    // disconnection waits; the first reads stop at a gate, so that a tracker surely is in the
    // middle of an event, holding receipts, when the disconnection comes.
    const std::uint32_t slow = VeskSim_Delay(VESK_SERVICE_OPERATIONRECEIPT, valueRead, 50);
    VeskSim_Rule rule;
    VeskSim_InitRule(&rule, VESK_SERVICE_OPERATIONRECEIPT, valueRead);
    rule.action = VESKSIM_ACTION_GATE;
    const std::uint32_t gate = VeskSim_AddRule(&rule);
    for (int i = 0; i < kEventsPerSession; ++i) {
      VESK_RunControlEvent event = {};
      // Spreads the events over threads 1 to 4 while every third is a start. As 3 and 4 share no
      // factor, each thread gets both kinds: thread 1 gets events 0, 4 and 8 as start, halt, halt.
      event.did = 1 + static_cast<std::uint32_t>(i % 4);
      event.type = i % 3 == 0 ? VESK_RunControlEvent_Type_Go : VESK_RunControlEvent_Type_Halt;
      VeskSim_InjectRunControlEvent(&event, nullptr);
    }
    // Whatever order the flood arrived in, a halt comes last for every thread; the first of them
    // to read a register value stops at the gate.
    ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
    for (std::uint32_t did = 1; did <= 4; ++did) {
      VESK_RunControlEvent halt = {};
      halt.did = did;
      halt.type = VESK_RunControlEvent_Type_Halt;
      VeskSim_InjectRunControlEvent(&halt, nullptr);
    }
    // Makes sure that a tracker really stands at the gate. Without this and the live receipt
    // below, the final counts of zero would prove little.
    ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 5000), 1u);
    ASSERT_NE(VeskSim_LiveReceipts(), 0u);
    // Opens the gate but leaves the delay in force, so the reads are still slow while DisConnect
    // runs.
    VeskSim_ReleaseRule(gate);
    ASSERT_EQ(target->DisConnect(), KOLT_OK);
    target.reset();  // its trackers end: whatever they still held is released or lost by now
    // Both rules belong to this session; left in place, they would add up with those of the next
    // one.
    VeskSim_RemoveRule(gate);
    VeskSim_RemoveRule(slow);
    EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
    EXPECT_EQ(VeskSim_LiveBitData(), 0u);
  }
}

// Sees the tracker list that the object shares with its trackers.
class InspectableTarget : public KOLTVESK::VESKKOLTSorvane {
 public:
  using VESKKOLTSorvane::VESKKOLTSorvane;
  // Hands out a weak pointer so that looking at the list does not keep it alive, which the expiry
  // check depends on.
  std::weak_ptr<KOLTVESK::StateManagerList> Trackers() const { return stateManagers; }
};

TEST_F(TargetControlConnect, ReleasingTheObjectEndsItsTrackersButLeavesTheLibraryConnected) {
  auto inspectable = std::make_shared<InspectableTarget>(veskApi, 1);
  target = inspectable;
  const std::weak_ptr<KOLTVESK::StateManagerList> trackers = inspectable->Trackers();
  // Leaves target as the sole owner; otherwise the reset below would not destroy the object.
  inspectable.reset();
  ConnectOrFail();
  // One tracker for each of the four threads, so the zero afterwards is a real change.
  ASSERT_EQ(KOLTVESK::StateManager::LiveCount(), 4u);
  target.reset();
  EXPECT_EQ(KOLTVESK::StateManager::LiveCount(), 0u);
  EXPECT_TRUE(trackers.expired());  // nothing else holds the list
  EXPECT_EQ(Subscribers(), 0u);
  // Destruction removes the subscriptions but does not close the library connection; that takes an
  // explicit DisConnect.
  EXPECT_EQ(VeskSim_IsConnected(), 1u);
}

TEST_F(TargetControlConnect, DisconnectingLeavesTheTrackers) {
  ConnectOrFail();
  ASSERT_EQ(target->DisConnect(), KOLT_OK);
  // The trackers belong to the object and not to the connection, so they last until the object is
  // released.
  EXPECT_EQ(KOLTVESK::StateManager::LiveCount(), 4u);
  target.reset();
  EXPECT_EQ(KOLTVESK::StateManager::LiveCount(), 0u);
}

TEST_F(TargetControlConnect, TheTrackersOfAReconnectionFollowTheTargetAgain) {
  ConnectOrFail();
  ASSERT_EQ(target->DisConnect(), KOLT_OK);
  // Connects the same object again while the trackers of its first connection still exist. The
  // start and stop that follow show that events reach the status again.
  ConnectOrFail();
  ASSERT_EQ(target->Go(nullptr), KOLT_OK);
  EXPECT_EQ(SettledStatus().runState, KOLT_RUNSTATE_RUNNING);
  ASSERT_EQ(target->Stop(), KOLT_OK);
  EXPECT_EQ(SettledStatus().runState, KOLT_RUNSTATE_STOPPED);
}

// A reconfiguration's reload still builds trackers on a library thread while the object is
// destroyed: the trackers it builds after the destruction closed the list end with the reload,
// even while the list itself lives on.
TEST_F(TargetControlConnect, AReloadRacingTheObjectsDestructionLeavesNoTrackerBehind) {
  auto inspectable = std::make_shared<InspectableTarget>(veskApi, 1);
  target = inspectable;
  // Holds the list itself this time, so that it outlives the object and can be examined at the
  // end.
  const std::shared_ptr<KOLTVESK::StateManagerList> trackers = inspectable->Trackers().lock();
  inspectable.reset();
  ConnectOrFail();
  // The reload waits inside the library once it reaches the last thread.
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_DEVICE, SlotOf(&Service_Device::GetDeviceProperty));
  rule.match = VESKSIM_MATCH_DEVICE | VESKSIM_MATCH_TEXT;
  // Thread 4 is the last one, so the reload is stopped with part of its work done and more still
  // to come.
  rule.deviceId = 4;
  std::strcpy(rule.text, "CoreGroup");
  rule.action = VESKSIM_ACTION_GATE;
  const std::uint32_t gate = VeskSim_AddRule(&rule);
  VESK_ReconfigurationEvent reconfiguration{};
  reconfiguration.type = 1;  // RECONFIG STARTED
  reconfiguration.devicesHaveChanged = 1;
  VeskSim_InjectReconfigurationEvent(&reconfiguration, nullptr);
  // The destruction may start only once the reload is surely inside the library, or the two would
  // not overlap.
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 5000), 1u);

  const std::uint32_t eventService = VESK_SERVICE_EVENT;
  const std::uint32_t removeReconfiguration =
      SlotOf(&Service_Event::UnsubscribeReconfigurationEvents);
  // Empties the log so that the removal awaited below can only be the one made by the destruction.
  VeskSim_ClearCallLog();
  // Needs its own thread: the destruction waits for the callback, and the callback waits at the
  // gate that this thread opens. On a single thread, neither could go on.
  std::thread destroyer([this] { target.reset(); });
  // The destruction waits for the callback in flight once it removes it; by then it has closed
  // the tracker list.
  const bool removing =
      WaitUntil([&] { return CountOf(eventService, removeReconfiguration) == 1; });
  VeskSim_ReleaseRule(gate);
  destroyer.join();
  // Checked only after the join. Leaving the test earlier would destroy a joinable std::thread,
  // which ends the program, and would leave the gate shut.
  ASSERT_TRUE(removing);
  // The reload has to finish first, since trackers it built late are gone only when it ends.
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  EXPECT_EQ(KOLTVESK::StateManager::LiveCount(), 0u);
  // Starts with an entry, so an empty result also proves that the call clears what it is given.
  std::list<std::uint32_t> listed{0};
  trackers->GetThreadIds(listed);
  EXPECT_TRUE(listed.empty());
  EXPECT_EQ(Subscribers(), 0u);
}

// A tracker whose first population never ends one way or the other.
class UnsettledTracker : public KOLTVESK::IStateManager {
 public:
  explicit UnsettledTracker(std::uint32_t did) : did_(did) {}
  // Reports a default state with just the device id filled in, whichever way it is asked.
  void GetThreadState(bool, KOLTVESK::ThreadState* out) override {
    *out = KOLTVESK::ThreadState();
    out->did = did_;
  }
  // Neither running nor halted: together with the ignored events, this keeps the tracker from ever
  // counting as settled.
  bool IsRunning() override { return false; }
  bool IsHalted() override { return false; }
  bool IsAccessible() override { return false; }
  void SignalNewEvent(const KOLTVESK::TargetEvent&) override {}

 private:
  const std::uint32_t did_;
};

class QuicklyImpatientTarget : public KOLTVESK::VESKKOLTSorvane {
 public:
  using VESKKOLTSorvane::VESKKOLTSorvane;
  // Makes the inherited bound adjustable; set it before connecting, as the wait happens during the
  // connection.
  void SetSettleBound(std::chrono::milliseconds bound) { settleBound = bound; }
};

TEST_F(TargetControlConnect, ATrackerThatNeverSettlesFailsTheConnectionInBoundedTime) {
  // Trackers made while it lives never settle.
  const TestTrackerCreator<UnsettledTracker> unsettled;
  auto impatient = std::make_shared<QuicklyImpatientTarget>(veskApi, 1);
  impatient->SetSettleBound(std::chrono::milliseconds(50));
  target = impatient;
  EXPECT_EQ(FailureCode([&] { Connect(); }), 35u);
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  EXPECT_EQ(Subscribers(), 0u);
}

}  // namespace
}  // namespace exdivesk::test
