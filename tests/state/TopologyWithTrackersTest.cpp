// The device topology and the event intake with the real state trackers over the simulated
// library: trackers built by a reload follow the library's events, and survive reconfigurations
// that replace them while events keep arriving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "sim/VeskSimControl.h"
#include "state/EventService.h"
#include "state/StateManagerCreator.h"
#include "state/StateManagerList.h"
#include "state/ThreadState.h"
#include "tests/support/SimFixture.h"
#include "vesk/DeviceService.h"

namespace exdivesk::test {
namespace {

using KOLTVESK::ThreadRunState;

constexpr std::uint32_t kDomain = VESKSIM_DEFAULT_DOMAIN;
constexpr std::uint32_t kCoreGroup = VESKSIM_DEFAULT_CORE_GROUP;
constexpr VeskSim_InjectOptions kWait = {1, 0, 0, 0};
constexpr auto kBound = std::chrono::seconds(10);

// Polls until the condition holds or the bound passes; answers the condition.
bool WaitFor(const std::function<bool()>& condition) {
  // The condition is tested before the deadline, so it is evaluated at least once and the bound
  // costs time only on failure.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Replaces the whole simulated topology. The domain comes before the core group and the group
// before its threads, because each one names its parent by id.
void BuildThreads(const std::vector<std::uint32_t>& ids) {
  VeskSim_ClearTopology();
  VeskSim_AddTargetDomain(kDomain);
  VeskSim_AddCoreGroup(kCoreGroup, kDomain);
  for (const std::uint32_t id : ids) {
    VeskSim_AddThread(id, kDomain, kCoreGroup, "GPC", "Thread", "SIM", 1);
  }
}

class TopologyWithTrackersTest : public ConnectedSimFixture {
 protected:
  void SetUp() override {
    ConnectedSimFixture::SetUp();
    ASSERT_TRUE(KOLTVESK::StateManagerRegistry::Instance().Find(
        KOLTVESK::StateManagerRegistry::TypeName<KOLTVESK::IStateManager>()))
        << "the real tracker creator is registered when the module loads";
    // Built in order of dependency: the device service gets the list, and the event service gets
    // the device service. Subscribing comes last, when everything an event may reach exists.
    trackers = std::make_shared<KOLTVESK::StateManagerList>();
    devices = std::make_shared<KOLTVESK::DeviceService>(veskApi, nullptr, trackers, COREGROUP_GPC);
    events = std::make_shared<KOLTVESK::EventService>(devices, veskApi);
    events->SubscribeToNeededEvents();
  }
  void TearDown() override {
    // Unsubscribing comes first so that no new events are taken in, then events already under way
    // get a bounded time to finish before the trackers go. The base fixture is torn down last,
    // after the services that use its library interface.
    events->UnsubscribeFromNeededEvents();
    VeskSim_WaitForEventQuiescence(5000);
    // Trackers end only when a reload replaces them or their list goes.
    trackers->Clear();
    events.reset();
    devices.reset();
    trackers.reset();
    ConnectedSimFixture::TearDown();
  }

  // An empty list answers false; std::all_of alone would answer true for it and let a wait succeed
  // before there is a tracker.
  bool AllIn(ThreadRunState state) {
    KOLTVESK::StateManagerList::ThreadStates states;
    trackers->GetThreadStates(false, states);
    return !states.empty() && std::all_of(states.begin(), states.end(), [&](const auto& entry) {
      return entry.second.runState == state;
    });
  }
  std::vector<std::uint32_t> ListedIds() {
    std::list<std::uint32_t> ids;
    trackers->GetThreadIds(ids);
    return {ids.begin(), ids.end()};
  }

  std::shared_ptr<KOLTVESK::StateManagerList> trackers;
  std::shared_ptr<KOLTVESK::DeviceService> devices;
  std::shared_ptr<KOLTVESK::EventService> events;
};

TEST_F(TopologyWithTrackersTest, ReloadedTrackersFollowRunControlEventsOfTheirCoreGroup) {
  // The ids are added as 3, 1, 2 but expected back in ascending order, and the current thread is
  // the lowest id, not the first one added.
  BuildThreads({3, 1, 2});
  devices->Reload();
  ASSERT_EQ(ListedIds(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(devices->GetCurrentThread(), 1u);
  EXPECT_TRUE(devices->IsCurrentThread64Bit()) << "the simulated threads run in 64-bit mode";
  ASSERT_TRUE(WaitFor([&] { return AllIn(ThreadRunState::Stopped); }));

  // The simulated halt flags change before the event is sent, so a tracker that asks the library
  // on receiving it finds a state that matches.
  for (const std::uint32_t id : {1u, 2u, 3u}) VeskSim_SetHalted(id, 0);
  VESK_RunControlEvent go{};
  go.type = VESK_RunControlEvent_Type_Go;
  // The event names the core group and no single thread, so one injection has to reach all three
  // trackers.
  go.did = kCoreGroup;
  VeskSim_InjectRunControlEvent(&go, &kWait);
  EXPECT_TRUE(WaitFor([&] { return AllIn(ThreadRunState::Running); }));

  for (const std::uint32_t id : {1u, 2u, 3u}) VeskSim_SetHalted(id, 1);
  VESK_RunControlEvent halt = go;
  halt.type = VESK_RunControlEvent_Type_Halt;
  VeskSim_InjectRunControlEvent(&halt, &kWait);
  EXPECT_TRUE(WaitFor([&] { return AllIn(ThreadRunState::Stopped); }));
}

TEST_F(TopologyWithTrackersTest, ReconfigurationsReplaceTrackersWhileEventsArrive) {
  static const std::vector<std::uint32_t> layouts[] = {{1, 2, 3}, {2, 3, 4, 5}, {5, 1}};
  BuildThreads(layouts[0]);
  devices->Reload();
  VeskSim_SetEventThreads(3, 0);

  std::atomic<bool> done{false};
  std::thread sender([&] {
    for (std::uint32_t round = 0; !done; ++round) {
      VESK_RunControlEvent event{};
      // Every fourth round addresses the group, the others a thread from 1 to 5: round 3 gives
      // thread 4, round 5 thread 1. Some events therefore name a thread that the current layout
      // lacks, and delivery has to cope with that.
      event.did = round % 4 == 0 ? kCoreGroup : 1 + round % 5;
      event.type = round % 2 ? VESK_RunControlEvent_Type_Go : VESK_RunControlEvent_Type_Halt;
      VeskSim_InjectRunControlEvent(&event, nullptr);
      // Lets the backlog drain every eighth round, so the sender cannot pile up events much faster
      // than they are handled.
      if (round % 8 == 0) VeskSim_WaitForEventQuiescence(2000);
    }
  });
  for (int round = 1; round <= 12; ++round) {
    // The lambda captures nothing and gets its layout through the void pointer; the const removed
    // for that is put back before reading. Round 1 installs {2, 3, 4, 5}, round 2 {5, 1} and round
    // 3 {1, 2, 3}.
    VeskSim_Reconfigure(
        [](void* layout) { BuildThreads(*static_cast<const std::vector<std::uint32_t>*>(layout)); },
        const_cast<std::vector<std::uint32_t>*>(&layouts[round % 3]), 1, 1);
  }
  // The sender must have ended before the wait below, or new events could keep the library from
  // becoming quiet.
  done = true;
  sender.join();
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);

  // Round 12 was the last, and 12 % 3 is 0, so {1, 2, 3} must be listed. The test calls no Reload
  // after the first, so the list matches only if the reconfigurations themselves led to a rebuild.
  std::vector<std::uint32_t> expected = layouts[12 % 3];
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListedIds(), expected);
  // Every new tracker answers: none was left behind by the rebuilds.
  for (const std::uint32_t id : expected) VeskSim_SetHalted(id, 1);
  // The last events raced with the rebuilds, so a tracker may be running or stopped; it only has
  // to be populated and responding.
  EXPECT_TRUE(WaitFor([&] {
    KOLTVESK::StateManagerList::ThreadStates states;
    trackers->GetThreadStates(false, states);
    return std::all_of(states.begin(), states.end(), [](const auto& entry) {
      return entry.second.populated && entry.second.runState != ThreadRunState::NotResponding;
    });
  }));
}

}  // namespace
}  // namespace exdivesk::test
