/*
 * Tests the list that maps device ids to state trackers, using fakes that log each call and report
 * their own destruction. The first tests cover queries, call order and early stops on one thread.
 * The next follow ownership through weak pointers: a tracker must die when the last share goes,
 * whether the list, a caller's map or a running copy held it. The last ones use further threads to
 * show that the list's mutex is free while trackers answer or are destroyed, and that constant
 * reloads leave no tracker behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "state/StateManagerList.h"
#include "tests/state/FakeStateManager.h"

namespace KOLTVESK {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

TargetEvent EventOf(TargetEventKind kind) {
  TargetEvent event;
  event.kind = kind;
  return event;
}

// Trackers for ids 7, 3 and 5, given in that order; every call goes to one log.
class StateManagerListTest : public ::testing::Test {
 protected:
  // Each tracker ends up with shares in fakes, in managers and in the list. A test that watches
  // the list release a tracker must therefore empty both maps first.
  void SetUp() override {
    for (std::uint32_t did : {7u, 3u, 5u}) {
      auto fake = std::make_shared<FakeStateManager>(did, &log);
      fakes[did] = fake;
      managers[did] = fake;
    }
    list.SetStateManagers(managers);
  }

  // Declared first and so destroyed last, because the fakes keep a plain pointer to it.
  CallLog log;
  std::map<std::uint32_t, std::shared_ptr<FakeStateManager>> fakes;
  StateManagerList::StateManagers managers;
  StateManagerList list;
};

TEST(StateManagerListEmptyTest, EveryQueryAnswersNotFound) {
  StateManagerList list;
  // The ids put in beforehand must be gone afterwards: the call replaces the content and does not
  // append to it.
  std::list<std::uint32_t> ids{1, 2};
  list.GetThreadIds(ids);
  EXPECT_TRUE(ids.empty());

  StateManagerList::ThreadStates states;
  states[1] = ThreadState();
  list.GetThreadStates(true, states);
  EXPECT_TRUE(states.empty());

  ThreadState state;
  // 77 is a marker: a failed lookup must leave the caller's state as it was.
  state.did = 77;
  EXPECT_FALSE(list.GetThreadState(1, false, &state));
  EXPECT_EQ(state.did, 77u);
  bool answer = true;
  EXPECT_FALSE(list.IsHalted(1, &answer));
  EXPECT_FALSE(list.IsRunning(1, &answer));
  EXPECT_TRUE(answer);
  // An empty list answers false to both questions, although no tracker objects. Callers cannot
  // mistake "no threads" for "all threads ready".
  EXPECT_FALSE(list.AllAccessible());
  EXPECT_FALSE(list.AllHalted());
  EXPECT_FALSE(list.SignalEvent(1, EventOf(TargetEventKind::Go)));
  list.BroadcastEvent(EventOf(TargetEventKind::Go));
}

TEST_F(StateManagerListTest, WholeListOperationsGoInAscendingDeviceIdOrder) {
  std::list<std::uint32_t> ids{42};
  list.GetThreadIds(ids);
  EXPECT_EQ(ids, (std::list<std::uint32_t>{3, 5, 7}));

  StateManagerList::ThreadStates states;
  states[42] = ThreadState();
  list.GetThreadStates(true, states);
  ASSERT_EQ(states.size(), 3u);
  for (const auto& [did, state] : states) {
    EXPECT_EQ(state.did, did);  // each filled by its own tracker
  }
  list.GetThreadStates(false, states);
  list.BroadcastEvent(EventOf(TargetEventKind::Halt));

  // The number after "signal" is the event kind's value, 8 for Halt and 9 for Go. One log shared
  // by the fakes is what makes the order across trackers visible.
  EXPECT_EQ(log.Calls(), (Calls{"3:state+clear", "5:state+clear", "7:state+clear", "3:state",
                                "5:state", "7:state", "3:signal8", "5:signal8", "7:signal8"}));
}

TEST_F(StateManagerListTest, AKeptMapIsRefilledWithExactlyTheListedThreads) {
  // Stale entries before, between and after the listed ids, one listed id already present.
  StateManagerList::ThreadStates states;
  // Id 5 starts with did 1005, so an entry that was already present but not refreshed would show
  // up in the comparison below.
  for (std::uint32_t did : {1u, 4u, 5u, 9u}) states[did].did = 1000 + did;
  list.GetThreadStates(false, states);
  std::vector<std::uint32_t> ids;
  for (const auto& [did, state] : states) {
    ids.push_back(did);
    EXPECT_EQ(state.did, did);
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 5, 7}));

  // The list changes between two calls with the same map.
  managers.erase(5);
  // The kept map now holds 3, 5 and 7, so the refill must drop 5 and insert 6 between the two
  // entries that stay.
  managers[6] = fakes[6] = std::make_shared<FakeStateManager>(6, &log);
  list.SetStateManagers(managers);
  list.GetThreadStates(false, states);
  ids.clear();
  for (const auto& [did, state] : states) {
    ids.push_back(did);
    EXPECT_EQ(state.did, did);
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 6, 7}));
}

TEST_F(StateManagerListTest, LookupsReachOnlyTheNamedTracker) {
  fakes[5]->halted = false;
  bool answer = false;
  EXPECT_TRUE(list.IsHalted(3, &answer));
  EXPECT_TRUE(answer);
  EXPECT_TRUE(list.IsHalted(5, &answer));
  EXPECT_FALSE(answer);
  EXPECT_TRUE(list.IsRunning(5, &answer));
  EXPECT_TRUE(answer);
  ThreadState state;
  EXPECT_TRUE(list.GetThreadState(7, false, &state));
  EXPECT_EQ(state.did, 7u);
  EXPECT_TRUE(list.SignalEvent(3, EventOf(TargetEventKind::Go)));

  // Unknown ids: not found, the caller's values untouched, no tracker asked.
  answer = true;
  state.did = 1234;
  EXPECT_FALSE(list.IsHalted(4, &answer));
  EXPECT_FALSE(list.IsRunning(4, &answer));
  EXPECT_TRUE(answer);
  EXPECT_FALSE(list.GetThreadState(4, true, &state));
  EXPECT_EQ(state.did, 1234u);
  EXPECT_FALSE(list.SignalEvent(4, EventOf(TargetEventKind::Go)));

  // Five entries for the five successful lookups; the four failed ones for id 4 added nothing.
  EXPECT_EQ(log.Calls(), (Calls{"3:halted", "5:halted", "5:running", "7:state", "3:signal9"}));
}

TEST_F(StateManagerListTest, AllAccessibleStopsAtTheFirstTrackerThatIsNot) {
  EXPECT_TRUE(list.AllAccessible());
  fakes[5]->accessible = false;
  EXPECT_FALSE(list.AllAccessible());
  // The first pass asks all three trackers. The second ends at 5, so 7 is not asked again.
  EXPECT_EQ(log.Calls(), (Calls{"3:accessible", "5:accessible", "7:accessible", "3:accessible",
                                "5:accessible"}));
}

TEST_F(StateManagerListTest, AllHaltedStopsAtTheFirstTrackerThatIsNot) {
  EXPECT_TRUE(list.AllHalted());
  fakes[5]->halted = false;
  EXPECT_FALSE(list.AllHalted());
  EXPECT_EQ(log.Calls(), (Calls{"3:halted", "5:halted", "7:halted", "3:halted", "5:halted"}));
}

TEST_F(StateManagerListTest, ReplacingAndClearingReleaseOnlyTheTrackersThatLeave) {
  // Weak pointers watch the trackers without keeping them alive.
  std::weak_ptr<FakeStateManager> three = fakes[3], five = fakes[5], seven = fakes[7];
  fakes.clear();
  // This map holds a share of tracker 5 until the test ends, which is why 5 outlives even the
  // Clear below.
  const StateManagerList::StateManagers kept{{5, managers[5]}};
  managers.clear();

  // With fakes and managers emptied, the list held the last shares of 3 and 7, so replacing its
  // content destroys them before the call returns.
  list.SetStateManagers(kept);
  EXPECT_TRUE(three.expired());
  EXPECT_TRUE(seven.expired());
  EXPECT_FALSE(five.expired());
  std::list<std::uint32_t> ids;
  list.GetThreadIds(ids);
  EXPECT_EQ(ids, (std::list<std::uint32_t>{5}));

  list.Clear();
  EXPECT_FALSE(five.expired());  // the caller's map still holds it
  list.GetThreadIds(ids);
  EXPECT_TRUE(ids.empty());
}

TEST_F(StateManagerListTest, TakenTrackersLiveUntilTheCallerLetsThemGo) {
  std::weak_ptr<FakeStateManager> three = fakes[3];
  fakes.clear();
  managers.clear();
  // The shares move to the caller: the list is empty afterwards, yet no tracker has been
  // destroyed. The caller thus chooses when the destructors run.
  StateManagerList::StateManagers taken = list.TakeStateManagers();
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_FALSE(list.AllAccessible());
  EXPECT_FALSE(three.expired());
  taken.clear();
  EXPECT_TRUE(three.expired());
}

TEST_F(StateManagerListTest, AClosedListEndsItsTrackersAndTakesNoNewOnes) {
  std::weak_ptr<FakeStateManager> three = fakes[3];
  fakes.clear();
  managers.clear();
  list.Close();
  EXPECT_TRUE(three.expired());

  auto late = std::make_shared<FakeStateManager>(9, &log);
  std::weak_ptr<FakeStateManager> lateSeen = late;
  StateManagerList::StateManagers offered{{9, late}};
  // Leaves the offered map as the only known owner. If the tracker is still alive once that map is
  // cleared, the refusing list must have kept a share.
  late.reset();
  EXPECT_FALSE(list.SetStateManagers(offered));
  std::list<std::uint32_t> ids;
  list.GetThreadIds(ids);
  EXPECT_TRUE(ids.empty());
  offered.clear();
  EXPECT_TRUE(lateSeen.expired());  // the list kept no share
}

// Destroying a tracker joins its worker, which may wait on the target: the list must be usable
// by other threads while trackers that left it are being destroyed.
TEST(StateManagerListDestructionTest, TrackersAreDestroyedOutsideTheListMutex) {
  const struct {
    const char* name;
    void (*dropTrackers)(StateManagerList&);
  } kCases[] = {
      {"Clear", [](StateManagerList& list) { list.Clear(); }},
      {"SetStateManagers", [](StateManagerList& list) { list.SetStateManagers({}); }},
      {"Close", [](StateManagerList& list) { list.Close(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StateManagerList list;
    bool listAnsweredDuringDestruction = false;
    // Outlives the destructor, so that a list still locked there fails the test, not hangs it.
    std::future<void> other;
    {
      auto fake = std::make_shared<FakeStateManager>(3);
      // Runs inside the tracker's destructor, on the thread that drops it. A second thread then
      // asks the list for its ids. If the dropping call still held the mutex, that thread would
      // block, the ten-second wait would run out and the flag would stay false.
      fake->onDestroy = [&] {
        other = std::async(std::launch::async, [&] {
          std::list<std::uint32_t> ids;
          list.GetThreadIds(ids);
        });
        listAnsweredDuringDestruction = other.wait_for(10s) == std::future_status::ready;
      };
      // The temporary map and the local pointer are both gone after this block, so the list owns
      // the last share and dropTrackers triggers the destructor.
      list.SetStateManagers({{3, fake}});
    }
    c.dropTrackers(list);
    EXPECT_TRUE(listAnsweredDuringDestruction);
  }
}

// A status copy holds shares of the trackers, not the mutex, while they answer: the list can be
// changed and used meanwhile, a tracker removed meanwhile still answers that copy, and it is
// destroyed once the copy lets go of it, outside the list's mutex.
TEST(StateManagerListCopyTest, ATrackerRemovedDuringACopyAnswersItAndGoesAfterIt) {
  const struct {
    const char* name;
    bool wholeList;
  } kCases[] = {{"GetThreadStates", true}, {"GetThreadState", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StateManagerList list;
    std::weak_ptr<FakeStateManager> removed;
    bool aliveAfterRemoval = false;
    bool listAnsweredDuringDestruction = false;
    std::future<void> other;  // outlives the calls, so a locked list fails the test, not hangs it
    {
      auto fake = std::make_shared<FakeStateManager>(3);
      // The callback stored in the fake must look at it through a weak pointer; a shared one would
      // make the fake own itself and never be destroyed.
      removed = fake;
      fake->onGetThreadState = [&] {
        // Another thread empties the list while this copy is asked.
        auto clearing = std::async(std::launch::async, [&] { list.Clear(); });
        ASSERT_EQ(clearing.wait_for(10s), std::future_status::ready);
        // The list has let go by now, so only the share taken by the running copy can keep the
        // tracker alive.
        aliveAfterRemoval = !removed.expired();
      };
      fake->onDestroy = [&] {
        other = std::async(std::launch::async, [&] {
          // Id 5 is never listed, so the answer is false at any moment; the call is made because
          // it needs the list's lock.
          EXPECT_FALSE(list.SignalEvent(5, EventOf(TargetEventKind::Go)));
        });
        listAnsweredDuringDestruction = other.wait_for(10s) == std::future_status::ready;
      };
      list.SetStateManagers({{3, fake}});
    }
    if (c.wholeList) {
      StateManagerList::ThreadStates states;
      list.GetThreadStates(true, states);
      // The copy took its shares before the list was emptied, so the removed tracker still appears
      // in the result.
      ASSERT_EQ(states.size(), 1u);
      EXPECT_EQ(states[3].did, 3u);
    } else {
      ThreadState state;
      EXPECT_TRUE(list.GetThreadState(3, true, &state));
      EXPECT_EQ(state.did, 3u);
    }
    EXPECT_TRUE(aliveAfterRemoval);
    EXPECT_TRUE(removed.expired()) << "the copy's share was the last";
    EXPECT_TRUE(listAnsweredDuringDestruction);
    std::list<std::uint32_t> ids{1};
    list.GetThreadIds(ids);
    EXPECT_TRUE(ids.empty());
  }
}

// Readers and event deliverers on several threads while another thread keeps replacing the
// trackers: every call must reach a live tracker, and every tracker must be gone at the end.
TEST(StateManagerListStressTest, OperationsAreSafeAgainstConcurrentReloads) {
  constexpr int kReloads = 200;
  constexpr int kOperationsPerThread = 2000;
  constexpr int kUsers = 4;
  constexpr std::uint32_t kThreadIds = 4;

  StateManagerList list;
  // Atomic because the last share of a replaced tracker may be dropped by the reloader or by a
  // user thread still working with it.
  std::atomic<int> liveTrackers{0};
  auto makeTrackers = [&] {
    StateManagerList::StateManagers managers;
    for (std::uint32_t did = 1; did <= kThreadIds; ++did) {
      auto fake = std::make_shared<FakeStateManager>(did);
      ++liveTrackers;
      fake->onDestroy = [&liveTrackers] { --liveTrackers; };
      managers[did] = fake;
    }
    return managers;
  };

  std::vector<std::thread> users;
  for (int user = 0; user < kUsers; ++user) {
    users.emplace_back([&list, user] {
      // A fixed seed per thread repeats the same operations in every run; only the interleaving
      // varies.
      std::mt19937 random(static_cast<unsigned>(user));
      for (int op = 0; op < kOperationsPerThread; ++op) {
        const std::uint32_t did = random() % (kThreadIds + 1);  // 0 is never tracked
        bool answer = false;
        ThreadState state;
        StateManagerList::ThreadStates states;
        std::list<std::uint32_t> ids;
        switch (random() % 6) {
          case 0:
            list.SignalEvent(did, EventOf(TargetEventKind::Halt));
            break;
          case 1:
            list.BroadcastEvent(EventOf(TargetEventKind::Go));
            break;
          case 2:
            // Not found is a valid answer here, for id 0 or just after a Clear, so the state is
            // checked only when the lookup succeeded.
            if (list.GetThreadState(did, true, &state)) {
              EXPECT_EQ(state.did, did);
            }
            break;
          case 3:
            list.GetThreadStates(false, states);
            for (const auto& [id, each] : states) {
              EXPECT_EQ(each.did, id);
            }
            break;
          case 4:
            list.IsHalted(did, &answer);
            list.AllAccessible();
            break;
          default:
            list.GetThreadIds(ids);
            break;
        }
      }
    });
  }
  std::thread reloader([&] {
    for (int reload = 0; reload < kReloads; ++reload) {
      // Reloads 0, 3, 6 and so on empty the list first, so users also meet an empty list and not
      // only a swapped one.
      if (reload % 3 == 0) {
        list.Clear();
      }
      list.SetStateManagers(makeTrackers());
    }
  });
  // All threads must have ended before the final count: a user still inside a call could hold a
  // share and keep a tracker alive past the last Clear.
  reloader.join();
  for (std::thread& user : users) {
    user.join();
  }
  list.Clear();
  // 200 reloads of 4 trackers make 800, and each must have been destroyed exactly once for the
  // count to return to 0.
  EXPECT_EQ(liveTrackers, 0);
}

}  // namespace
}  // namespace KOLTVESK
