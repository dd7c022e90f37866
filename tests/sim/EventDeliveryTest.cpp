/*
 * Checks how injected events are delivered: in what order, on which threads, and how delivery
 * interacts with unsubscribing, topology changes and reset. Tests subscribe an EventRecorder or a
 * bare callback, inject records, wait until delivery has settled and then look at what was seen.
 * The bare callbacks ignore the user value and reach their state through globals, so a test sets
 * that state before it subscribes. An object on a test's stack must stay alive until no callback
 * can use it any more.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/sim/EventRecorder.h"
#include "tests/sim/SimTestFixture.h"

namespace {

using namespace std::chrono_literals;

class EventDelivery : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
    events = Fetch<Service_Event>(VESK_SERVICE_EVENT);
  }
  // Only the device and the type are set; the remaining fields are zero or null, so both texts
  // arrive as absent unless a test fills them in.
  static VESK_RunControlEvent Go(uint32_t did) {
    VESK_RunControlEvent event{};
    event.did = did;
    event.type = VESK_RunControlEvent_Type_Go;
    return event;
  }
  const Service_Event* events = nullptr;
};

TEST_F(EventDelivery, InjectedRecordsAreCopiedInOrderOnASimulatorThread) {
  EventRecorder recorder;
  recorder.SubscribeAll();
  const uint32_t dids[2] = {3, 4};
  std::string state = "On";
  // The record borrows the buffer of `state`, which is overwritten right after the injection; a
  // simulator that kept the pointer could deliver "XX" instead of "On".
  VESK_TargetEvent target{0, VESK_TargetEvent_Type_Power, state.c_str(), 7, 0, dids, 2, 0};
  VeskSim_InjectTargetEvent(&target, nullptr);
  state = "XX";  // the simulator keeps its own copy
  VESK_RunControlEvent hit{};
  hit.did = 2;
  hit.type = VESK_RunControlEvent_Type_BreakpointHit;
  hit.breakpointId = 0x123;
  hit.breakType = "Break";
  VeskSim_InjectRunControlEvent(&hit, nullptr);
  // A null text has to arrive as absent, not as an empty string.
  VESK_MessageEvent message{0, nullptr};
  VeskSim_InjectMessageEvent(&message, nullptr);
  VESK_ReconfigurationEvent reconfig{0, 9, 1};
  VeskSim_InjectReconfigurationEvent(&reconfig, nullptr);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(2000), 1u);
  const auto seen = recorder.Events();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].text1, "On");
  EXPECT_EQ(seen[0].dids, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(seen[1].breakpointId, 0x123u);
  EXPECT_FALSE(seen[1].text1.has_value());
  EXPECT_EQ(seen[1].text2, "Break");
  EXPECT_FALSE(seen[2].text1.has_value());
  EXPECT_EQ(seen[3].type, 9u);
  // The recorder stores devicesHaveChanged in did for this kind, so the 1 is the flag from the
  // injected record and not a device.
  EXPECT_EQ(seen[3].did, 1u);
  // One thread, different from the test's own, carried all four kinds, which is why the order
  // across kinds can be checked by index.
  for (const auto& event : seen) {
    EXPECT_NE(event.thread, VeskSim_CurrentThreadNumber());
    EXPECT_EQ(event.thread, seen[0].thread);
  }
  recorder.UnsubscribeAll();
}

TEST_F(EventDelivery, NullRecordAndUserOverride) {
  EventRecorder recorder;
  recorder.SubscribeAll();
  // In order: wait for delivery, send a null record, override the user value, and the value to
  // use. Both injections wait, so the events can be read straight afterwards.
  VeskSim_InjectOptions options{1, 1, 0, 0};
  VeskSim_InjectRunControlEvent(nullptr, &options);
  VESK_RunControlEvent event = Go(1);
  options = {1, 0, 1, 0};
  // User value 0: the callback cannot find the recorder, so it records nothing.
  VeskSim_InjectRunControlEvent(&event, &options);
  const auto seen = recorder.Events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].nullRecord);
  recorder.UnsubscribeAll();
}

TEST_F(EventDelivery, SubscribersAreVisibleAndSubscribeFailuresByNumber) {
  EventRecorder recorder;
  VeskSim_Rule third;
  VeskSim_InitRule(&third, VESK_SERVICE_EVENT, VESKSIM_ANY);
  // The rule matches any slot of the event service and fails the third call. SubscribeAll goes
  // target, message, run control, so the run control subscription, kind 2, is the one missing.
  third.match = VESKSIM_MATCH_NTH;
  third.nth = 3;
  third.action = VESKSIM_ACTION_FAIL;
  third.error = VESK_E_TIMEOUT;
  VeskSim_AddRule(&third);
  recorder.SubscribeAll();
  EXPECT_EQ(VeskSim_SubscriberCount(0), 1u);
  EXPECT_EQ(VeskSim_SubscriberCount(2), 0u);  // the third subscription failed
  void (*callback)(void) = nullptr;
  uint64_t user = 0;
  // Kind 4 is subscribed last, so finding it here shows that SubscribeAll carries on after a
  // failed call.
  ASSERT_EQ(VeskSim_GetSubscriber(4, 0, &callback, &user), 1u);
  EXPECT_NE(callback, nullptr);
  EXPECT_EQ(user, reinterpret_cast<uint64_t>(&recorder));
  VeskSim_ClearRules();
  recorder.UnsubscribeAll();
  EXPECT_EQ(VeskSim_SubscriberCount(4), 0u);
  // This function was registered for reconfiguration events and has been removed by now, so taking
  // it off the target events is refused. The cast only makes it fit the parameter type.
  EXPECT_EQ(events->UnsubscribeTargetEvents(
                reinterpret_cast<VESK_TargetEventCallback>(reinterpret_cast<void*>(callback))),
            VESK_E_INVALID_PARAMETER);
}

// A callback that calls back into the library and removes itself.
std::atomic<int> reentrantCalls{0};
// Starts non-zero so that a 0 can only come from the unsubscribe inside the callback.
std::atomic<uint32_t> reentrantResult{1};
void ReentrantCallback(const VESK_RunControlEvent*, VESK_UINT64) {
  ++reentrantCalls;
  void* table = nullptr;
  VESK_GetService(VESK_SERVICE_RUNCONTROL, &table);
  int32_t status = -1;
  static_cast<const Service_RunControl*>(table)->GetRunStatus(1, &status);
  VESK_GetService(VESK_SERVICE_EVENT, &table);
  // Unsubscribing normally waits for a callback in flight, but here that callback is the caller,
  // and waiting for it would never end.
  reentrantResult =
      static_cast<const Service_Event*>(table)->UnsubscribeRunControlEvents(&ReentrantCallback);
}

TEST_F(EventDelivery, CallbacksMayCallBackIn) {
  reentrantCalls = 0;
  ASSERT_EQ(events->SubscribeRunControlEvents(&ReentrantCallback, 1), 0u);
  VESK_RunControlEvent event = Go(1);
  VeskSim_InjectRunControlEvent(&event, nullptr);
  // Both events are injected, but the first delivery removes the callback, so the count stays at
  // 1.
  VeskSim_InjectRunControlEvent(&event, nullptr);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(2000), 1u);
  EXPECT_EQ(reentrantCalls, 1);
  EXPECT_EQ(reentrantResult, 0u);
}

// A callback that stays inside until the test lets it go.
struct Latch {
  std::mutex mutex;  // guards the flags; leaf lock
  std::condition_variable changed;
  // Set on entry. The test waits for it before it unsubscribes, so a delivery is certain to be in
  // flight by then.
  bool inside = false;
  bool release = false;
  // Set as the callback's last step, under the mutex, so whoever sees it true knows that the
  // callback had nothing left to do.
  bool finished = false;
  int calls = 0;
};
// The callback dereferences this without a check, so it is set before subscribing and cleared only
// after the last delivery has settled.
Latch* latch = nullptr;
void BlockingCallback(const VESK_RunControlEvent*, VESK_UINT64) {
  std::unique_lock lock(latch->mutex);
  ++latch->calls;
  latch->inside = true;
  latch->changed.notify_all();
  // The wait gives up the mutex, which lets the test take it to set `release`. The limit of 5 s
  // keeps a broken run from hanging.
  latch->changed.wait_for(lock, 5s, [] { return latch->release; });
  latch->finished = true;
}

TEST_F(EventDelivery, UnsubscribeWaitsForTheCallbackInFlight) {
  Latch local;
  latch = &local;
  ASSERT_EQ(events->SubscribeRunControlEvents(&BlockingCallback, 1), 0u);
  VESK_RunControlEvent event = Go(1);
  VeskSim_InjectRunControlEvent(&event, nullptr);
  {
    std::unique_lock lock(local.mutex);
    ASSERT_TRUE(local.changed.wait_for(lock, 2s, [&] { return local.inside; }));
  }
  std::atomic<bool> returned{false};
  std::atomic<bool> finishedWhenReturned{false};
  // Unsubscribing blocks until the callback is out, and the callback is out only once this test
  // releases it, so the call needs a thread of its own.
  std::thread unsubscriber([&] {
    EXPECT_EQ(events->UnsubscribeRunControlEvents(&BlockingCallback), 0u);
    std::lock_guard lock(local.mutex);
    finishedWhenReturned = local.finished;
    returned = true;
  });
  // Later events do not reach the callback any more, whenever the removal happens.
  VeskSim_InjectRunControlEvent(&event, nullptr);
  {
    std::lock_guard lock(local.mutex);
    // The callback is still waiting for `release`, so an unsubscribe that had already returned
    // would have failed to wait for it. Checking and releasing under one lock leaves no gap
    // between the two.
    EXPECT_FALSE(returned);
    local.release = true;
    local.changed.notify_all();
  }
  // The lock has to be given up before the join, because both the callback and the unsubscriber
  // need the mutex to finish.
  unsubscriber.join();
  EXPECT_TRUE(finishedWhenReturned);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(2000), 1u);
  VeskSim_InjectRunControlEvent(&event, nullptr);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(2000), 1u);
  std::lock_guard lock(local.mutex);
  // The bound leaves room for the second injection, which races with the unsubscriber thread; the
  // third comes after the removal.
  EXPECT_LE(local.calls, 2);
  latch = nullptr;
}

TEST_F(EventDelivery, InjectAndWaitReturnsAfterTheCallback) {
  EventRecorder recorder;
  recorder.SubscribeAll();
  VeskSim_InjectOptions wait{1, 0, 0, 0};
  VESK_RunControlEvent event = Go(2);
  VeskSim_InjectRunControlEvent(&event, &wait);
  EXPECT_EQ(recorder.Events().size(), 1u);
  recorder.UnsubscribeAll();
}

// Blocks until `needed` deliveries are inside at once: proof of concurrent delivery.
struct Rendezvous {
  std::mutex mutex;  // guards inside and met; leaf lock
  std::condition_variable changed;
  // Counts arrivals and is not lowered when a callback leaves.
  int inside = 0;
  int needed = 0;
  bool met = false;
};
Rendezvous* rendezvous = nullptr;
void MeetingCallback(const VESK_RunControlEvent*, VESK_UINT64) {
  std::unique_lock lock(rendezvous->mutex);
  // With three needed, the first two arrivals wait at counts 1 and 2, and the third sets `met` and
  // wakes them.
  if (++rendezvous->inside >= rendezvous->needed) rendezvous->met = true;
  rendezvous->changed.notify_all();
  rendezvous->changed.wait_for(lock, 5s, [] { return rendezvous->met; });
}

TEST_F(EventDelivery, SeveralDeliveryThreadsRunCallbacksConcurrently) {
  Rendezvous local;
  local.needed = 3;
  rendezvous = &local;
  VeskSim_SetEventThreads(3, 0);
  ASSERT_EQ(events->SubscribeRunControlEvents(&MeetingCallback, 1), 0u);
  for (uint32_t did = 1; did <= 3; ++did) {
    VESK_RunControlEvent event = Go(did);
    VeskSim_InjectRunControlEvent(&event, nullptr);
  }
  // This limit is part of the proof. On a single thread the first two callbacks would each sit out
  // their 5 s, so this wait would run out before the third could set `met`.
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  EXPECT_TRUE(local.met);
  EXPECT_EQ(events->UnsubscribeRunControlEvents(&MeetingCallback), 0u);
  rendezvous = nullptr;
}

TEST_F(EventDelivery, RoutingByDeviceKeepsEachDevicesOrder) {
  // The second argument turns on routing by device: one device's events stay in order while
  // different devices may overlap. The tests that pass 0 do not rely on such routing.
  VeskSim_SetEventThreads(4, 1);
  EventRecorder recorder;
  recorder.SubscribeAll();
  for (uint32_t round = 0; round < 50; ++round) {
    for (uint32_t did = 1; did <= 4; ++did) {
      VESK_RunControlEvent event = Go(did);
      // Serves as a sequence number within each device.
      event.breakpointId = round;
      VeskSim_InjectRunControlEvent(&event, nullptr);
    }
  }
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  const auto seen = recorder.RunControl();
  ASSERT_EQ(seen.size(), 200u);
  // Holds the round expected next, indexed by device 1 to 4, with entry 0 unused. Device 3, for
  // example, must show 0, 1, 2 up to 49, however its events are mixed with those of the others.
  uint32_t next[5] = {};
  for (const auto& event : seen) EXPECT_EQ(event.breakpointId, next[event.did]++);
  recorder.UnsubscribeAll();
}

struct ReconfigureContext {
  EventRecorder* recorder;
};
void SwapTopology(void* context) {
  VeskSim_ClearTopology();
  VeskSim_AddTargetDomain(0x700);
  VeskSim_AddCoreGroup(0x710, 0x700);
  VeskSim_AddThread(0x720, 0x700, 0x710, "GPC", "new", "SIM", 1);
  // The recorder's own kinds run from 0 to 4, so 99 marks the moment of the swap in the same list
  // as the events around it.
  SeenEvent marker;
  marker.kind = 99;
  static_cast<ReconfigureContext*>(context)->recorder->Record(marker);
}

TEST_F(EventDelivery, ReconfigurationSwapsTheTopologyBetweenItsEvents) {
  VeskSim_SetEventThreads(3, 0);
  EventRecorder recorder;
  recorder.SubscribeAll();
  ReconfigureContext context{&recorder};
  // The events are read as soon as this returns, so it has to deliver Started, run the swap and
  // deliver Completed before then. Three delivery threads without routing would be free to reorder
  // them if it did not wait in between.
  VeskSim_Reconfigure(&SwapTopology, &context, 1, 1);
  const auto seen = recorder.Events();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].type, VESK_ReconfigurationEvent_Type_Started);
  EXPECT_EQ(seen[0].did, 1u);
  EXPECT_EQ(seen[1].kind, 99u);
  EXPECT_EQ(seen[2].type, VESK_ReconfigurationEvent_Type_Completed);
  uint32_t domain = 0;
  const auto* device = Fetch<Service_Device>(VESK_SERVICE_DEVICE);
  ASSERT_EQ(device->GetTargetDomainDeviceIds(1, &domain), 0u);
  EXPECT_EQ(domain, 0x700u);
  recorder.UnsubscribeAll();
}

// A callback that calls the library for a gated device.
std::atomic<uint32_t> gatedResult{0};
void GatedCallback(const VESK_RunControlEvent*, VESK_UINT64) {
  void* table = nullptr;
  VESK_GetService(VESK_SERVICE_RUNCONTROL, &table);
  int32_t status = 0;
  // Device 2 is the gated one, so the delivery thread stays in this call until the gate lets go.
  gatedResult = static_cast<const Service_RunControl*>(table)->GetRunStatus(2, &status);
}

TEST_F(EventDelivery, ResetReleasesACallbackBlockedAtAGate) {
  ASSERT_EQ(events->SubscribeRunControlEvents(&GatedCallback, 1), 0u);
  const uint32_t gate = VeskSim_GateDevice(2);
  VESK_RunControlEvent event = Go(2);
  VeskSim_InjectRunControlEvent(&event, nullptr);
  // Without this wait the reset could run before the callback has reached the gate, and the test
  // would prove nothing.
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 2000), 1u);
  // A timeout of 0 only polls; a callback held at a gate counts as delivery still going on.
  EXPECT_EQ(VeskSim_WaitForEventQuiescence(0), 0u);
  VeskSim_Reset();  // returns only once the callback is out
  // Reset drops the subscription as well, so the test has nothing to unsubscribe.
  EXPECT_EQ(VeskSim_SubscriberCount(2), 0u);
  EXPECT_EQ(VeskSim_WaitForEventQuiescence(0), 1u);
}

}  // namespace
