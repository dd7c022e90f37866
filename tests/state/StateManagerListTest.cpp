#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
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

// Waits, with a bound, until nothing holds the tracker any more: a tracker that leaves the list
// ends on the list's reaper thread.
bool Ends(const std::weak_ptr<FakeStateManager>& tracker) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!tracker.expired()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Where and how a fake tracker was destroyed, told by its destructor on whichever thread runs it.
class Destruction {
 public:
  // Runs inside the destructor: whether the list answered another thread meanwhile.
  void Happened(bool listAnswered) {
    std::lock_guard guard(mutex_);
    listAnswered_ = listAnswered;
    thread_ = std::this_thread::get_id();
    happened_ = true;
    changed_.notify_all();
  }
  bool Await() {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, 10s, [this] { return happened_; });
  }
  bool HappenedAlready() {
    std::lock_guard guard(mutex_);
    return happened_;
  }
  bool ListAnswered() {
    std::lock_guard guard(mutex_);
    return listAnswered_;
  }
  bool OnThisThread() {
    std::lock_guard guard(mutex_);
    return thread_ == std::this_thread::get_id();
  }

 private:
  std::mutex mutex_;  // guards the fields below; leaf
  std::condition_variable changed_;
  bool happened_ = false;
  bool listAnswered_ = false;
  std::thread::id thread_;
};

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
  std::weak_ptr<FakeStateManager> three = fakes[3], five = fakes[5], seven = fakes[7];
  fakes.clear();
  const StateManagerList::StateManagers kept{{5, managers[5]}};
  managers.clear();

  list.SetStateManagers(kept);
  EXPECT_TRUE(Ends(three));
  EXPECT_TRUE(Ends(seven));
  EXPECT_FALSE(five.expired());
  std::list<std::uint32_t> ids;
  list.GetThreadIds(ids);
  EXPECT_EQ(ids, (std::list<std::uint32_t>{5}));

  list.Clear();
  list.Close();                  // ends what the reaper holds
  EXPECT_FALSE(five.expired());  // the caller's map still holds it
  list.GetThreadIds(ids);
  EXPECT_TRUE(ids.empty());
}

TEST_F(StateManagerListTest, TakenTrackersLiveUntilTheCallerLetsThemGo) {
  std::weak_ptr<FakeStateManager> three = fakes[3];
  fakes.clear();
  managers.clear();
  StateManagerList::StateManagers taken = list.TakeStateManagers();
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_FALSE(list.AllAccessible());
  EXPECT_FALSE(three.expired());
  taken.clear();
  EXPECT_TRUE(Ends(three));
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

// Destroying a tracker joins its worker, which may wait on the target: a tracker that leaves the
// list ends on the list's own thread, never on the one that let it go, and the list is usable by
// other threads meanwhile; closing the list ends its trackers before it returns.
TEST(StateManagerListDestructionTest, TrackersEndOutsideTheListMutexAndNotWhereTheyAreLetGo) {
  const struct {
    const char* name;
    void (*dropTrackers)(StateManagerList&);
    bool endsOnTheCaller;
  } kCases[] = {
      {"Clear", [](StateManagerList& list) { list.Clear(); }, false},
      {"SetStateManagers", [](StateManagerList& list) { list.SetStateManagers({}); }, false},
      {"TakeStateManagers", [](StateManagerList& list) { list.TakeStateManagers(); }, false},
      {"Close", [](StateManagerList& list) { list.Close(); }, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both outlive the list, whose end waits for a destruction still under way.
    Destruction destruction;
    std::future<void> other;
    StateManagerList list;
    {
      auto fake = std::make_shared<FakeStateManager>(3);
      fake->onDestroy = [&] {
        other = std::async(std::launch::async, [&] {
          std::list<std::uint32_t> ids;
          list.GetThreadIds(ids);
        });
        destruction.Happened(other.wait_for(10s) == std::future_status::ready);
      };
      list.SetStateManagers({{3, fake}});
    }
    c.dropTrackers(list);
    if (c.endsOnTheCaller) {
      EXPECT_TRUE(destruction.HappenedAlready());
    }
    ASSERT_TRUE(destruction.Await());
    EXPECT_TRUE(destruction.ListAnswered());
    EXPECT_EQ(destruction.OnThisThread(), c.endsOnTheCaller);
  }
}

// A status copy holds shares of the trackers, not the mutex, while they answer: the list can be
// changed and used meanwhile, a tracker removed meanwhile still answers that copy, and when the
// copy's share was its last, it ends on the list's own thread, not on the copy's.
TEST(StateManagerListCopyTest, ATrackerRemovedDuringACopyAnswersItAndEndsElsewhere) {
  const struct {
    const char* name;
    bool wholeList;
  } kCases[] = {{"GetThreadStates", true}, {"GetThreadState", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Destruction destruction;
    std::future<void> other;  // outlives the list, whose end waits for the destruction
    StateManagerList list;
    std::weak_ptr<FakeStateManager> removed;
    bool aliveAfterRemoval = false;
    {
      auto fake = std::make_shared<FakeStateManager>(3);
      removed = fake;
      fake->onGetThreadState = [&] {
        // Another thread empties the list while this copy is asked.
        auto clearing = std::async(std::launch::async, [&] { list.Clear(); });
        ASSERT_EQ(clearing.wait_for(10s), std::future_status::ready);
        aliveAfterRemoval = !removed.expired();
      };
      fake->onDestroy = [&] {
        other = std::async(std::launch::async, [&] {
          EXPECT_FALSE(list.SignalEvent(5, EventOf(TargetEventKind::Go)));
        });
        destruction.Happened(other.wait_for(10s) == std::future_status::ready);
      };
      list.SetStateManagers({{3, fake}});
    }
    if (c.wholeList) {
      StateManagerList::ThreadStates states;
      list.GetThreadStates(true, states);
      ASSERT_EQ(states.size(), 1u);
      EXPECT_EQ(states[3].did, 3u);
    } else {
      ThreadState state;
      EXPECT_TRUE(list.GetThreadState(3, true, &state));
      EXPECT_EQ(state.did, 3u);
    }
    EXPECT_TRUE(aliveAfterRemoval);
    ASSERT_TRUE(destruction.Await()) << "the copy's share was the last";
    EXPECT_FALSE(destruction.OnThisThread());
    EXPECT_TRUE(destruction.ListAnswered());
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
      if (reload % 3 == 0) {
        list.Clear();
      }
      list.SetStateManagers(makeTrackers());
    }
  });
  reloader.join();
  for (std::thread& user : users) {
    user.join();
  }
  // Ends the trackers still listed and those the reaper still holds.
  list.Close();
  EXPECT_EQ(liveTrackers, 0);
}

}  // namespace
}  // namespace KOLTVESK
