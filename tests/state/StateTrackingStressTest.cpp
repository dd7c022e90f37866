// Bounded stress of the tracking machinery as the running system uses it: library threads
// deliver random event sequences to many trackers through the list, readers copy states and ask
// the predicates, and reloads replace every tracker meanwhile; one thread's library calls block
// for a while, or for the whole run. Run under the thread sanitizer with the threaded tests; it
// must end with every worker joined.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "state/StateManagerCreator.h"
#include "state/StateManagerList.h"
#include "tests/state/TrackerTestSupport.h"

namespace KOLTVESK::tracking_test {
namespace {

constexpr std::uint32_t kThreadCount = 12;
constexpr int kLibraryThreads = 3;
constexpr int kEventsPerLibraryThread = 400;
constexpr int kReaders = 2;
constexpr int kReloads = 4;
constexpr int kEventsWhileGated = 60;

TargetEvent RandomEvent(std::mt19937& random) {
  static const char* const kReasons[] = {"", "HLT", "Single-Step", "VMEXIT", "SmmEntry", "Reset"};
  const auto kind = static_cast<TargetEventKind>(random() % 10);
  return Event(kind, kReasons[random() % 6], kReasons[random() % 6], 0x100 + random() % 4);
}

class TrackerFactory {
 public:
  explicit TrackerFactory(std::shared_ptr<IVESKApi> api) : api_(std::move(api)) {}

  StateManagerList::StateManagers Build() {
    StateManagerList::StateManagers managers;
    for (std::uint32_t did = 1; did <= kThreadCount; ++did) {
      auto queue = std::make_shared<EventQueue>();
      auto access = std::make_shared<VeskTargetAccess>(queue, api_, nullptr);
      std::shared_ptr<IStateManager> manager(
          static_cast<IStateManager*>(CreateStateManager(did, did - 1, access, queue)));
      std::lock_guard guard(mutex_);
      created_.push_back(manager);
      managers.emplace(did, std::move(manager));
    }
    return managers;
  }

  std::size_t Alive() {
    std::lock_guard guard(mutex_);
    std::size_t alive = 0;
    for (const auto& manager : created_) alive += manager.expired() ? 0 : 1;
    return alive;
  }
  std::size_t Created() {
    std::lock_guard guard(mutex_);
    return created_.size();
  }

 private:
  std::shared_ptr<IVESKApi> api_;
  std::mutex mutex_;  // guards created_; leaf lock
  std::vector<std::weak_ptr<IStateManager>> created_;
};

// Whether one thread's library calls block only for the first events or until the library
// threads have delivered all of theirs.
class StateTrackingStressTest : public ::testing::TestWithParam<bool> {};

TEST_P(StateTrackingStressTest, EventsReadersAndReloadsTogetherEndWithEveryWorkerJoined) {
  const bool stuckForTheWholeRun = GetParam();
  SimulatedTarget target;
  for (std::uint32_t did = 5; did <= kThreadCount; ++did) {
    const std::string name = "Thread " + std::to_string(did);
    VeskSim_AddThread(did, VESKSIM_DEFAULT_DOMAIN, VESKSIM_DEFAULT_CORE_GROUP, "GPC", name.c_str(),
                      did % 2 ? "NAV" : "WEK", 1);
  }
  TrackerFactory factory(target.api);
  auto list = std::make_shared<StateManagerList>();
  list->SetStateManagers(factory.Build());
  // One thread's library calls block: its worker is stuck, its readers give up waiting, and a
  // reload has to wait for it.
  const std::uint32_t gate = VeskSim_GateDevice(kThreadCount);
  std::atomic<int> delivered{0};
  if (stuckForTheWholeRun) {
    ASSERT_TRUE(list->SignalEvent(kThreadCount, Event(TargetEventKind::Halt)));
    ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 20000), 1u);
  }

  std::atomic<bool> readersStop{false};
  std::atomic<int> unexpectedStates{0};
  std::atomic<int> stuckThreadNotResponding{0};
  std::mutex copiesMutex;  // guards copies; leaf lock
  std::condition_variable copyDone;
  int copies = 0;

  std::vector<std::thread> libraryThreads;
  for (int t = 0; t < kLibraryThreads; ++t) {
    libraryThreads.emplace_back([&, t] {
      std::mt19937 random(1000 + t);
      for (int i = 0; i < kEventsPerLibraryThread; ++i) {
        const TargetEvent event = RandomEvent(random);
        if (i % 25 == 0) {
          list->BroadcastEvent(event);
        } else {
          list->SignalEvent(1 + random() % kThreadCount, event);
        }
        if (++delivered == kEventsWhileGated && !stuckForTheWholeRun) VeskSim_ReleaseRule(gate);
      }
    });
  }
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      std::mt19937 random(2000 + r);
      do {
        StateManagerList::ThreadStates states;
        list->GetThreadStates(random() % 2 == 0, states);
        for (const auto& [did, state] : states) {
          const auto runState = static_cast<std::uint32_t>(state.runState);
          const bool known = runState == 0 || runState == 1 || runState == 5 || runState == 6;
          if (!known || state.did != did || state.threadInfo.next != nullptr) ++unexpectedStates;
          if (did == kThreadCount && state.runState == ThreadRunState::NotResponding) {
            ++stuckThreadNotResponding;
          }
        }
        {
          std::lock_guard guard(copiesMutex);
          ++copies;
        }
        copyDone.notify_all();
        bool halted = false;
        list->IsHalted(1 + random() % kThreadCount, &halted);
        list->AllAccessible();
      } while (!readersStop);
    });
  }
  threads.emplace_back([&] {
    for (int reload = 0; reload < kReloads && !readersStop; ++reload) {
      StateManagerList::StateManagers fresh = factory.Build();
      // Out under the list's mutex, destroyed (workers joined) on the list's reaper.
      StateManagerList::StateManagers old = list->TakeStateManagers();
      list->SetStateManagers(fresh);
      fresh.clear();
      old.clear();
    }
  });
  for (std::thread& thread : libraryThreads) thread.join();
  if (stuckForTheWholeRun) {
    // Every copy made until the release finds the stuck thread not responding.
    constexpr int kCopiesWhileStuck = 2 * kReaders;
    {
      std::unique_lock guard(copiesMutex);
      EXPECT_TRUE(copyDone.wait_for(guard, std::chrono::seconds(20),
                                    [&] { return copies >= kCopiesWhileStuck; }));
    }
    EXPECT_GE(stuckThreadNotResponding, kCopiesWhileStuck);
    VeskSim_ReleaseRule(gate);
  }
  readersStop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unexpectedStates, 0);

  // Every worker still takes a new event (none lost its wake-up or hangs).
  list->BroadcastEvent(Event(TargetEventKind::Go));
  for (std::uint32_t did = 1; did <= kThreadCount; ++did) {
    SCOPED_TRACE(did);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ThreadState state;
    while (list->GetThreadState(did, false, &state) &&
           !Is(state, ThreadRunState::Running, "running") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(Is(state, ThreadRunState::Running, "running"));
  }
  EXPECT_GT(factory.Created(), std::size_t{kThreadCount});
  list->Close();
  EXPECT_EQ(factory.Alive(), 0u) << "every tracker is destroyed and its worker joined";
}

INSTANTIATE_TEST_SUITE_P(Gates, StateTrackingStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "OneTrackerStuckForTheWholeRun"
                                              : "OneTrackerStuckForAWhile";
                         });

}  // namespace
}  // namespace KOLTVESK::tracking_test
