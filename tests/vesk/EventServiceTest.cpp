/*
 * Feeds simulated library events to an EventService and checks what the per-thread trackers
 * received, what was logged and printed, and which thread ended up current. The fixture subscribes
 * the service to a small topology; a test then injects a record, the service's callback turns it
 * into TargetEvents, and the creator's records show the outcome. Records of trackers that left the
 * list stay readable, which is how the reconfiguration tests tell old trackers from new ones.
 * Injection has to be finished before results are read, so tests either pass kWait or wait for
 * quiescence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/KOLTStdException.h"
#include "sim/VeskSimControl.h"
#include "state/EventService.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/TopologySimFixture.h"
#include "tests/support/HostPrintCapture.h"

namespace exdivesk::test {
namespace {

using KOLTVESK::EventService;
using KOLTVESK::TargetEvent;
using KOLTVESK::TargetEventKind;

// Results are read straight after an injection with these options, so the tests depend on delivery
// being complete when the call returns.
constexpr VeskSim_InjectOptions kWait = {1, 0, 0, 0};
// Event kinds are numbered 0 to 4 here. The failure tests below show how they map to event service
// slots: kind k is subscribed through slot 2k and removed through slot 2k + 1, so kind 2, run
// control, uses slots 4 and 5.
constexpr std::uint32_t kEventKinds = 5;
constexpr std::uint32_t kEmptyCoreGroup = 0x201;

// Matches a substring, so whatever the logger puts before or after the text does not matter. A
// match therefore does not prove that the line ends where the text does.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Keeps delivery order and duplicates, so comparing the result with an expected list checks
// sequence and count as well as the kinds.
std::vector<TargetEventKind> KindsOf(const std::vector<TargetEvent>& events) {
  std::vector<TargetEventKind> kinds;
  for (const auto& event : events) kinds.push_back(event.kind);
  return kinds;
}

// Threads 1, 2 and 3 of one core group tracked, a second core group without threads, and the
// event service subscribed.
class EventServiceTest : public TopologySimFixture {
 protected:
  // The order matters: the topology must be complete before Reload reads it, and the service needs
  // the loaded devices before its callbacks can look up a thread.
  void SetUp() override {
    TopologySimFixture::SetUp();
    BuildTopology({{1}, {2}, {3}});
    VeskSim_AddCoreGroup(kEmptyCoreGroup, kTopologyDomain);
    devices->Reload();
    events = std::make_shared<EventService>(devices, veskApi);
    events->SubscribeToNeededEvents();
  }
  // The callbacks carry the service's raw address, so they are removed first, then events already
  // under way get up to 5000 to finish, and only then is the object released. Tests that
  // unsubscribed themselves pass through here again, so a repeated removal has to be harmless.
  void TearDown() override {
    events->UnsubscribeFromNeededEvents();
    VeskSim_WaitForEventQuiescence(5000);
    events.reset();
    TopologySimFixture::TearDown();
  }

  // What the listed tracker of the thread has received.
  std::vector<TargetEvent> EventsOf(std::uint32_t did) const {
    // After a rebuild the same id can have a retired record and a listed one; skipping the retired
    // ones picks the current tracker. The events come back by value, so each call is a fresh
    // snapshot.
    for (const auto& record : creator->Records()) {
      if (record->did == did && !record->retired) return record->Events();
    }
    // Marks the test as failed but lets it run on with an empty list, so callers check the size
    // before they index.
    ADD_FAILURE() << "no listed tracker for " << did;
    return {};
  }
  // Keyed by the ids listed at the time of the call, so comparing the whole map also catches a
  // thread that is missing or one that should not be there.
  std::map<std::uint32_t, std::vector<TargetEventKind>> KindsByThread() const {
    std::map<std::uint32_t, std::vector<TargetEventKind>> kinds;
    for (const std::uint32_t did : ListedIds()) kinds[did] = KindsOf(EventsOf(did));
    return kinds;
  }
  // A null breakName and an empty one are different inputs, and both are used below. Fields
  // without a parameter stay zero.
  static void RunControl(std::uint32_t type, std::uint32_t did, const char* breakName = nullptr,
                         const char* breakType = nullptr, std::uint32_t breakpointId = 0) {
    VESK_RunControlEvent event{};
    event.type = type;
    event.did = did;
    event.breakName = breakName;
    event.breakType = breakType;
    event.breakpointId = breakpointId;
    VeskSim_InjectRunControlEvent(&event, &kWait);
  }

  std::shared_ptr<EventService> events;
};

// The user value is what leads a static callback back to its service, hence the comparison with
// the object's address.
TEST_F(EventServiceTest, FiveCallbacksAreSubscribedWithTheObjectsAddressAndRemoved) {
  for (std::uint32_t kind = 0; kind < kEventKinds; ++kind) {
    // Stops the test here on a mismatch, because the lookup of subscriber 0 below needs one to
    // exist.
    ASSERT_EQ(VeskSim_SubscriberCount(kind), 1u) << kind;
    void (*callback)(void) = nullptr;
    VESK_UINT64 user = 0;
    ASSERT_NE(VeskSim_GetSubscriber(kind, 0, &callback, &user), 0u);
    EXPECT_EQ(user, reinterpret_cast<VESK_UINT64>(events.get())) << kind;
  }
  events->UnsubscribeFromNeededEvents();
  for (std::uint32_t kind = 0; kind < kEventKinds; ++kind) {
    EXPECT_EQ(VeskSim_SubscriberCount(kind), 0u) << kind;
  }
}

TEST_F(EventServiceTest, ARefusedSubscriptionEndsTheSequenceWithoutAnError) {
  // The fixture has already subscribed, so the counts must go back to zero before a partial
  // sequence can be seen in them.
  events->UnsubscribeFromNeededEvents();
  // Slot 4 is the third subscription, the one for run control, so kinds 0 and 1 succeed before the
  // refusal.
  VeskSim_FailOnce(VESK_SERVICE_EVENT, 4, VESK_E_INVALID_PARAMETER, "no more subscribers");
  // Drops the calls made by the fixture's own subscription, which would otherwise show up in the
  // checks of slots 6 and 8.
  VeskSim_ClearCallLog();
  KoltLogCapture log;
  events->SubscribeToNeededEvents();
  EXPECT_EQ(VeskSim_SubscriberCount(0), 1u);
  EXPECT_EQ(VeskSim_SubscriberCount(1), 1u);
  for (std::uint32_t kind : {2u, 3u, 4u}) EXPECT_EQ(VeskSim_SubscriberCount(kind), 0u) << kind;
  // A count of zero could also mean that a subscription was tried and refused. The empty call log
  // shows that kinds 3 and 4 were not attempted at all.
  EXPECT_TRUE(CallsOf(VESK_SERVICE_EVENT, 6).empty());
  EXPECT_TRUE(CallsOf(VESK_SERVICE_EVENT, 8).empty());
  const auto lines = log.Lines();
  // The logged text is the source expression of the failed call, so renaming the callback or
  // rewriting that call changes what has to be expected here.
  EXPECT_TRUE(HasLine(lines,
                      "VESK call failed: InnerPtr()->SubscribeRunControlEvents("
                      "&EventService::runcontrol_event, "
                      "reinterpret_cast<VESK_UINT64>(this))"));
  EXPECT_TRUE(HasLine(lines, "OUTERMOST EXCEPTION CAUGHT: "));
}

// Unlike subscribing, removal carries on after a refusal: slot 5 fails for kind 2, yet kinds 3 and
// 4, which come later, are still removed. Stopping early would leave them registered with the
// address of an object about to go away.
TEST_F(EventServiceTest, ARefusedRemovalDoesNotKeepTheOtherCallbacksRegistered) {
  VeskSim_FailOnce(VESK_SERVICE_EVENT, 5, VESK_E_INVALID_PARAMETER, "busy");
  KoltLogCapture log;
  events->UnsubscribeFromNeededEvents();
  // Kind 2 is left out because its removal is the one that was refused.
  for (std::uint32_t kind : {0u, 1u, 3u, 4u}) EXPECT_EQ(VeskSim_SubscriberCount(kind), 0u) << kind;
  const auto lines = log.Lines();
  EXPECT_TRUE(HasLine(lines,
                      "VESK call failed: InnerPtr()->UnsubscribeRunControlEvents("
                      "&EventService::runcontrol_event)"));
  EXPECT_TRUE(HasLine(lines, "OUTERMOST EXCEPTION CAUGHT: "));
}

TEST_F(EventServiceTest, TargetEventsReachEveryThread) {
  struct Case {
    std::uint32_t type;
    const char* state;
    TargetEventKind kind;
  };
  // States are compared exactly, including case and trailing blanks: only "On" gives PowerOn and
  // only "Started" gives ResetStarted. Other text and null fall to the opposite kind, so "On "
  // counts as PowerOff. Types without a kind of their own are still delivered, as Invalid,
  // whatever their state.
  const Case cases[] = {
      {VESK_TargetEvent_Type_Power, "On", TargetEventKind::PowerOn},
      {VESK_TargetEvent_Type_Power, "on", TargetEventKind::PowerOff},
      {VESK_TargetEvent_Type_Power, "On ", TargetEventKind::PowerOff},
      {VESK_TargetEvent_Type_Power, nullptr, TargetEventKind::PowerOff},
      {VESK_TargetEvent_Type_Reset, "Started", TargetEventKind::ResetStarted},
      {VESK_TargetEvent_Type_Reset, "started", TargetEventKind::ResetEnded},
      {VESK_TargetEvent_Type_Reset, nullptr, TargetEventKind::ResetEnded},
      {VESK_TargetEvent_Type_Sleep, "On", TargetEventKind::Invalid},
      {VESK_TargetEvent_Type_Bclk, "On", TargetEventKind::Invalid},
      {77, "On", TargetEventKind::Invalid},
  };
  std::vector<TargetEventKind> expected;
  std::vector<std::string> prints;
  // Empties the captured prints so that the exact comparison at the end covers only this loop.
  TakeHostPrints();
  for (const Case& c : cases) {
    VESK_TargetEvent event{};
    event.type = c.type;
    event.currentState = c.state;
    VeskSim_InjectTargetEvent(&event, &kWait);
    expected.push_back(c.kind);
    // Only power events are announced to the user, so four of the ten cases add a print. The state
    // is shown as received: "on" is printed unchanged although it is delivered as PowerOff, and
    // null prints as nothing after the colon.
    if (c.type == VESK_TargetEvent_Type_Power) {
      prints.push_back(std::string("INFO: Target power is now: ") + (c.state ? c.state : ""));
    }
  }
  EXPECT_EQ(KindsByThread(), (std::map<std::uint32_t, std::vector<TargetEventKind>>{
                                 {1, expected}, {2, expected}, {3, expected}}));
  EXPECT_EQ(TakeHostPrints(), prints);
}

// The ids in the log come from the event record itself: 12 is not one of the three tracked threads
// and is listed all the same.
TEST_F(EventServiceTest, ATargetEventIsLoggedWithItsDevices) {
  const VESK_UINT32 dids[] = {1, 12};
  VESK_TargetEvent event{};
  event.type = VESK_TargetEvent_Type_Reset;
  event.currentState = "Ended";
  event.debugportId = 7;
  event.dids = dids;
  // Has to agree with the length of the array, which carries no end mark of its own.
  event.numDids = 2;
  KoltLogCapture log;
  VeskSim_InjectTargetEvent(&event, &kWait);
  EXPECT_TRUE(HasLine(log.Lines(),
                      "TARGET EVENT: RESET.  CurrentState: Ended. debugportId: 7. DIDs: 1, 12"));
}

// An event for a core group is fanned out to its threads, while one for a thread id goes to that
// thread alone. Go and Halt on the group give threads 1, 2 and 3 two events each, and the last Go
// adds a third to thread 2 only.
TEST_F(EventServiceTest, GoAndHaltForACoreGroupReachEachOfItsThreads) {
  RunControl(VESK_RunControlEvent_Type_Go, kTopologyCoreGroup);
  RunControl(VESK_RunControlEvent_Type_Halt, kTopologyCoreGroup, nullptr, "HLT");
  RunControl(VESK_RunControlEvent_Type_Go, 2);
  const std::vector<TargetEventKind> both = {TargetEventKind::Go, TargetEventKind::Halt};
  const std::vector<TargetEventKind> twice = {TargetEventKind::Go, TargetEventKind::Halt,
                                              TargetEventKind::Go};
  EXPECT_EQ(KindsByThread(), (std::map<std::uint32_t, std::vector<TargetEventKind>>{
                                 {1, both}, {2, twice}, {3, both}}));
  // Index 1 is the Halt, the second event sent to the group; its break type travels with the
  // fan-out.
  EXPECT_EQ(EventsOf(3)[1].breakType, "HLT");
  // Go and Halt leave the current thread alone, even the Go aimed at thread 2.
  EXPECT_EQ(devices->GetCurrentThread(), 1u);

  KoltLogCapture log;
  // A group without threads has no receiver, so the event ends in a warning and thread 1 still
  // holds its two earlier events.
  RunControl(VESK_RunControlEvent_Type_Go, kEmptyCoreGroup);
  EXPECT_TRUE(HasLine(log.Lines(), "WARNING: Failed to retrive CoreGroup devices for event."));
  EXPECT_EQ(EventsOf(1).size(), 2u);
}

TEST_F(EventServiceTest, ABreakpointHitMakesItsThreadCurrentBeforeDelivery) {
  // Thread 1 is current at the start, so choosing thread 3 makes the switch visible.
  RunControl(VESK_RunControlEvent_Type_BreakpointHit, 3, nullptr, nullptr, 0x123);
  EXPECT_EQ(devices->GetCurrentThread(), 3u);
  ASSERT_EQ(EventsOf(3).size(), 1u);
  EXPECT_EQ(EventsOf(3)[0].kind, TargetEventKind::BreakpointHit);
  // The library's breakpointId arrives under the name libraryBreakpointId.
  EXPECT_EQ(EventsOf(3)[0].libraryBreakpointId, 0x123u);
  EXPECT_TRUE(EventsOf(1).empty());

  // A device that is no tracked thread: the failure is logged and nothing is delivered.
  KoltLogCapture log;
  RunControl(VESK_RunControlEvent_Type_BreakpointHit, kTopologyCoreGroup, nullptr, nullptr, 1);
  EXPECT_TRUE(HasLine(log.Lines(), "OUTERMOST EXCEPTION CAUGHT: Invalid device specified"));
  // The failed switch leaves the earlier choice in place instead of clearing it.
  EXPECT_EQ(devices->GetCurrentThread(), 3u);
  for (std::uint32_t did : {1u, 2u, 3u}) EXPECT_EQ(EventsOf(did).size(), did == 3 ? 1u : 0u);
}

// A break is delivered either way; the name only decides whether the current thread moves. Null
// and "" both count as unnamed, so thread 1 stays current through the first two events, and
// "smmentry" then moves it to thread 3.
TEST_F(EventServiceTest, ABreakChangesTheCurrentThreadOnlyWhenItIsNamed) {
  RunControl(VESK_RunControlEvent_Type_Break, 2, nullptr, "SMM");
  RunControl(VESK_RunControlEvent_Type_Break, 2, "", "INIT");
  EXPECT_EQ(devices->GetCurrentThread(), 1u);
  RunControl(VESK_RunControlEvent_Type_Break, 3, "smmentry", "SMM");
  EXPECT_EQ(devices->GetCurrentThread(), 3u);

  const auto two = EventsOf(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].kind, TargetEventKind::Break);
  EXPECT_EQ(two[0].breakType, "SMM");
  EXPECT_EQ(two[1].breakType, "INIT");
  ASSERT_EQ(EventsOf(3).size(), 1u);
  EXPECT_EQ(EventsOf(3)[0].breakName, "smmentry");
}

// Type 2 is known by name, as the log line shows, but has no event kind of its own. The tracker is
// still told that something happened, with Invalid.
TEST_F(EventServiceTest, AnUnknownRunControlEventIsDeliveredAsInvalid) {
  KoltLogCapture log;
  RunControl(2, 1);
  EXPECT_TRUE(HasLine(log.Lines(),
                      "WARNING:  Unknown Run Control Event received: "
                      "VESK_RunControlEvent_Type_Stop"));
  EXPECT_EQ(KindsOf(EventsOf(1)), std::vector<TargetEventKind>{TargetEventKind::Invalid});
}

// A callback that cannot do its work must not let an exception escape into the library that called
// it. Each refusal therefore shows up as a log line, and the trackers stay empty.
TEST_F(EventServiceTest, CallbacksRefuseAMissingRecordOrObject) {
  // The second field makes the simulator pass a null record, the third a zero user value. The
  // first is set as in kWait, so the log can be read right after the call.
  const VeskSim_InjectOptions nullRecord = {1, 1, 0, 0};
  const VeskSim_InjectOptions zeroUser = {1, 0, 1, 0};
  const auto target = [](const VeskSim_InjectOptions& o) {
    VESK_TargetEvent event{};
    event.type = VESK_TargetEvent_Type_Power;
    VeskSim_InjectTargetEvent(&event, &o);
  };
  const auto run = [](const VeskSim_InjectOptions& o) {
    VESK_RunControlEvent event{};
    event.type = VESK_RunControlEvent_Type_Go;
    event.did = 1;
    VeskSim_InjectRunControlEvent(&event, &o);
  };
  const auto reconfig = [](const VeskSim_InjectOptions& o) {
    VESK_ReconfigurationEvent event{};
    event.type = VESK_ReconfigurationEvent_Type_Started;
    VeskSim_InjectReconfigurationEvent(&event, &o);
  };
  const auto message = [](const VeskSim_InjectOptions& o) {
    VESK_MessageEvent event{};
    event.text = "hello";
    VeskSim_InjectMessageEvent(&event, &o);
  };
  const auto breakState = [](const VeskSim_InjectOptions& o) {
    VESK_BreakStateChangeEvent event{};
    event.type = VESK_BreakStateChangeEvent_Type_Enabled;
    VeskSim_InjectBreakStateChangeEvent(&event, &o);
  };
  struct Row {
    const char* name;
    std::function<void()> inject;
    const char* detail;
  };
  // The entries capture the helpers and options by reference, which works because they are run
  // inside this function while those locals are alive.
  const Row rows[] = {
      {"target, null record", [&] { target(nullRecord); }, "Invalid target event"},
      {"target, zero user", [&] { target(zeroUser); }, "Event called with unexisting parameters"},
      {"run control, null record", [&] { run(nullRecord); }, "Invalid run control event"},
      {"run control, zero user", [&] { run(zeroUser); }, "Event called with unexisting parameters"},
      {"reconfiguration, null record", [&] { reconfig(nullRecord); },
       "Invalid reconfiguration event"},
      {"reconfiguration, zero user", [&] { reconfig(zeroUser); },
       "Event called with unexisting parameters"},
      {"message, null record", [&] { message(nullRecord); }, "Invalid message event"},
      {"break state, null record", [&] { breakState(nullRecord); },
       "Invalid break state change event"},
  };
  // After this only the one message sent below may be printed, which also shows that the refused
  // records printed nothing.
  TakeHostPrints();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new capture per row, since several rows expect the same detail text and a line left from
    // an earlier row would satisfy a later one.
    KoltLogCapture log;
    row.inject();
    EXPECT_TRUE(HasLine(log.Lines(), std::string("OUTERMOST EXCEPTION CAUGHT: Invalid event "
                                                 "received: ") +
                                         row.detail));
  }
  // The message and break-state callbacks do not use the object: a zero user value is fine.
  message(zeroUser);
  EXPECT_EQ(TakeHostPrints(), std::vector<std::string>{"VESK: hello"});
  for (std::uint32_t did : {1u, 2u, 3u}) EXPECT_TRUE(EventsOf(did).empty()) << did;
}

TEST_F(EventServiceTest, MessagesArePrintedAndBreakStateChangesLogged) {
  KoltLogCapture log;
  TakeHostPrints();
  // Its text is null. Such a message produces no print, not even a bare "VESK: ", so the list
  // below has a single entry.
  VESK_MessageEvent silent{};
  VeskSim_InjectMessageEvent(&silent, &kWait);
  VESK_MessageEvent message{};
  message.text = "probe attached";
  VeskSim_InjectMessageEvent(&message, &kWait);
  VESK_BreakStateChangeEvent change{};
  change.type = VESK_BreakStateChangeEvent_Type_Removed;
  change.breakName = "smmentry";
  VeskSim_InjectBreakStateChangeEvent(&change, &kWait);

  EXPECT_EQ(TakeHostPrints(), std::vector<std::string>{"VESK: probe attached"});
  const auto lines = log.Lines();
  // A message goes to both places: the user's print output and the log.
  EXPECT_TRUE(HasLine(lines, "VESK: probe attached"));
  EXPECT_TRUE(HasLine(lines,
                      "BREAKSTATECHANGE EVENT: BREAKPOINT REMOVED.  BreakName: smmentry.  "
                      "CurrentBreakState: "));
  for (std::uint32_t did : {1u, 2u, 3u}) EXPECT_TRUE(EventsOf(did).empty()) << did;
}

// The change flag stays zero, so the trackers are kept and are told about the event. The type 9
// has no kind and arrives as Invalid.
TEST_F(EventServiceTest, AReconfigurationWithoutChangesIsBroadcast) {
  for (std::uint32_t type :
       {VESK_ReconfigurationEvent_Type_Started, VESK_ReconfigurationEvent_Type_Completed, 9u}) {
    VESK_ReconfigurationEvent event{};
    event.type = type;
    VeskSim_InjectReconfigurationEvent(&event, &kWait);
  }
  const std::vector<TargetEventKind> expected = {TargetEventKind::ReconfigStarted,
                                                 TargetEventKind::ReconfigCompleted,
                                                 TargetEventKind::Invalid};
  EXPECT_EQ(KindsByThread(), (std::map<std::uint32_t, std::vector<TargetEventKind>>{
                                 {1, expected}, {2, expected}, {3, expected}}));
}

TEST_F(EventServiceTest, AReconfigurationThatChangedTheDevicesRebuildsTheTrackers) {
  // Holds on to the records of the first three trackers so that they can be inspected after the
  // rebuild has replaced them.
  const auto before = creator->Records();
  // Changes only the simulated target. The service learns of it through the event injected below.
  BuildTopology({{2}, {4}});
  KoltLogCapture log;
  // Needed for the exact count of domain queries below, which must include the rebuild's alone.
  VeskSim_ClearCallLog();
  VESK_ReconfigurationEvent event{};
  event.type = VESK_ReconfigurationEvent_Type_Completed;
  // Any nonzero value is meant to count as changed; 5 shows that the flag is not compared with 1,
  // and the log prints it as true.
  event.devicesHaveChanged = 5;
  VeskSim_InjectReconfigurationEvent(&event, &kWait);

  // The rebuild ran on the library's delivery thread.
  const auto domainQueries = CallsOf(VESK_SERVICE_DEVICE, 0);
  ASSERT_EQ(domainQueries.size(), 1u);
  EXPECT_NE(domainQueries[0].thread, VeskSim_CurrentThreadNumber());

  EXPECT_EQ(ListedIds(), (std::vector<std::uint32_t>{2, 4}));
  // Thread 1 was current and no longer exists, so the choice moves to a thread of the new list.
  EXPECT_EQ(devices->GetCurrentThread(), 2u);
  for (const auto& record : before) {
    EXPECT_TRUE(record->retired);
    EXPECT_TRUE(record->Events().empty()) << "the reconfiguration itself is not delivered";
  }
  // Thread 2 is in both layouts but gets a new tracker; its old one is among the retired records
  // checked above.
  EXPECT_TRUE(EventsOf(2).empty());
  EXPECT_TRUE(
      HasLine(log.Lines(), "RECONFIG EVENT: RECONFIG COMPLETED.  devicesHaveChanged: true"));
}

// The library reconfigures the target again and again while run-control events keep coming on
// other delivery threads: nothing crashes, and no event reaches a tracker that left the list.
TEST_F(EventServiceTest, ReconfigurationsWhileEventsArrive) {
  VeskSim_SetEventThreads(4, 0);
  struct Layout {
    std::vector<SimThread> threads;
  };
  // Static, so that the address handed over as context stays valid beyond the call that receives
  // it. Together the layouts use ids 1 to 5, with a different subset each time.
  static const Layout layouts[] = {{{{1}, {2}, {3}}}, {{{2}, {3}, {4}, {5}}}, {{{5}, {1}}}};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (std::uint32_t round = 0; !done; ++round) {
      VESK_RunControlEvent event{};
      // Runs through ids 1 to 5, so many events name a thread that the present layout lacks. Round
      // 0 is a breakpoint hit on 1, round 1 a Go on 2, round 2 a Halt on 3, and round 3 a
      // breakpoint hit on 4.
      event.did = 1 + round % 5;
      event.type = round % 3 == 0 ? VESK_RunControlEvent_Type_BreakpointHit
                                  : (round % 2 ? VESK_RunControlEvent_Type_Go
                                               : VESK_RunControlEvent_Type_Halt);
      VeskSim_InjectRunControlEvent(&event, nullptr);
      // Adds a fan-out to the whole group now and then, which walks the thread list while it may
      // be changing.
      if (round % 7 == 0) {
        event.did = kTopologyCoreGroup;
        event.type = VESK_RunControlEvent_Type_Halt;
        VeskSim_InjectRunControlEvent(&event, nullptr);
      }
      // Lets deliveries catch up from time to time, so that the sender does not simply pile up
      // events.
      if (round % 16 == 0) VeskSim_WaitForEventQuiescence(1000);
    }
  });
  for (int round = 0; round < 30; ++round) {
    const Layout* layout = &layouts[round % 3];
    VeskSim_Reconfigure(
        [](void* context) { BuildTopology(static_cast<const Layout*>(context)->threads); },
        const_cast<Layout*>(layout), 1, 1);
  }
  // Must come before the join, since the sender loops until it sees the flag.
  done = true;
  sender.join();
  // Records and the current thread may still change while events are under way, so the checks
  // below make sense only once this succeeds.
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);

  std::vector<std::uint32_t> expected;
  // Round 29 is the last of the 30, and 29 % 3 = 2 selects the layout with threads 5 and 1, sorted
  // here to 1 and 5. Changing the number of rounds means changing the 29 too.
  for (const SimThread& thread : layouts[29 % 3].threads) expected.push_back(thread.id);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListedIds(), expected);
  int delivered = 0;
  // Covers the records of retired trackers from earlier layouts as well, which is where a late
  // delivery would show.
  for (const auto& record : creator->Records()) {
    EXPECT_EQ(record->eventsAfterRetired, 0) << "tracker of " << record->did;
    delivered += static_cast<int>(record->Events().size());
  }
  // Without at least one delivery the zero counts above would prove nothing.
  EXPECT_GT(delivered, 0);
  // Breakpoint hits can move the current thread at any time, so either remaining id is right; an
  // id that has left the list is not.
  const std::uint32_t current = devices->GetCurrentThread();
  EXPECT_NE(std::find(expected.begin(), expected.end(), current), expected.end()) << current;
}

}  // namespace
}  // namespace exdivesk::test
