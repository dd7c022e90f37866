// A status copy of many trackers while one of them is stuck in the library: the copy must not
// hold back the delivery of events to the others, and it still answers, with the stuck thread
// not responding; a copy left with the last share of a stuck tracker that left the list meanwhile
// does not wait for it either.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "state/StateManagerList.h"
#include "tests/state/TrackerTestSupport.h"

namespace KOLTVESK::tracking_test {
namespace {

constexpr std::chrono::seconds kBound(20);
constexpr std::uint32_t kStuckThread = 4;

// Forwards to a real tracker; a status copy that reaches it announces itself and then waits
// (bounded) until the test lets it go on, so that the test acts while the copy is under way.
// Once the real tracker has ended (its worker joined) with it, ended is set.
class HeldTracker : public IStateManager {
 public:
  explicit HeldTracker(std::shared_ptr<IStateManager> inner,
                       std::shared_ptr<std::atomic<bool>> ended = nullptr)
      : inner_(std::move(inner)), ended_(std::move(ended)) {}
  ~HeldTracker() override {
    inner_.reset();
    if (ended_) *ended_ = true;
  }

  void GetThreadState(bool clearChanged, ThreadState* out) override {
    {
      std::unique_lock guard(mutex_);
      readerInside_ = true;
      changed_.notify_all();
      letGoInTime_ = changed_.wait_for(guard, kBound, [this] { return letGo_; });
    }
    inner_->GetThreadState(clearChanged, out);
  }
  bool IsRunning() override { return inner_->IsRunning(); }
  bool IsHalted() override { return inner_->IsHalted(); }
  bool IsAccessible() override { return inner_->IsAccessible(); }
  void SignalNewEvent(const TargetEvent& event) override { inner_->SignalNewEvent(event); }
  bool IsProcessingEvent() override { return inner_->IsProcessingEvent(); }

  bool AwaitReader() {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, kBound, [this] { return readerInside_; });
  }
  void LetGo() {
    std::lock_guard guard(mutex_);
    letGo_ = true;
    changed_.notify_all();
  }
  bool LetGoInTime() {
    std::lock_guard guard(mutex_);
    return letGoInTime_;
  }

 private:
  std::shared_ptr<IStateManager> inner_;
  const std::shared_ptr<std::atomic<bool>> ended_;
  std::mutex mutex_;  // guards the three flags; leaf
  bool readerInside_ = false;
  bool letGo_ = false;
  bool letGoInTime_ = false;
  std::condition_variable changed_;
};

// The stuck thread's worker sticks in a library call of a halt; the returned rule holds it.
std::uint32_t StickTheThread(StateManagerList& list) {
  const std::uint32_t gate = VeskSim_GateDevice(kStuckThread);
  EXPECT_TRUE(list.SignalEvent(kStuckThread, Event(TargetEventKind::Halt)));
  EXPECT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 20000), 1u);
  return gate;
}

// A status copy of the list on a thread of its own.
std::future<StateManagerList::ThreadStates> CopyOf(StateManagerList& list) {
  return std::async(std::launch::async, [&list] {
    StateManagerList::ThreadStates states;
    list.GetThreadStates(true, states);
    return states;
  });
}

TEST(StatusCopyUnderLoadTest, EventsReachTheOtherTrackersWhileACopyWaitsForAStuckOne) {
  SimulatedTarget target;  // threads 1..4, halted
  std::vector<std::unique_ptr<TrackedThread>> threads;
  StateManagerList::StateManagers managers;
  for (std::uint32_t did = 1; did <= 4; ++did) {
    threads.push_back(std::make_unique<TrackedThread>(target.api, did, did - 1));
    managers[did] = threads.back()->manager;
  }
  const auto held = std::make_shared<HeldTracker>(threads.back()->manager);
  managers[kStuckThread] = held;
  auto list = std::make_shared<StateManagerList>();
  list->SetStateManagers(managers);
  managers.clear();

  const std::uint32_t gate = StickTheThread(*list);
  auto copy = CopyOf(*list);
  ASSERT_TRUE(held->AwaitReader());

  // While the copy is at the stuck thread, the others take events and answer.
  for (std::uint32_t did = 1; did < kStuckThread; ++did) {
    EXPECT_TRUE(list->SignalEvent(did, Event(TargetEventKind::Go)));
  }
  held->LetGo();
  for (std::uint32_t did = 1; did < kStuckThread; ++did) {
    SCOPED_TRACE(did);
    const ThreadState state = AwaitState(*threads[did - 1]->manager, [](const ThreadState& s) {
      return Is(s, ThreadRunState::Running, "running");
    });
    EXPECT_TRUE(Is(state, ThreadRunState::Running, "running"));
  }
  const bool copyReturned = copy.wait_for(kBound) == std::future_status::ready;
  VeskSim_ReleaseRule(gate);
  EXPECT_TRUE(held->LetGoInTime()) << "delivering an event waited for the status copy";
  ASSERT_TRUE(copyReturned);
  const StateManagerList::ThreadStates states = copy.get();
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states.at(kStuckThread).runState, ThreadRunState::NotResponding);
  EXPECT_EQ(states.at(kStuckThread).threadInfo.breakCause, KOLT_BREAK_NONE);
  for (std::uint32_t did = 1; did < kStuckThread; ++did) {
    EXPECT_NE(states.at(did).runState, ThreadRunState::NotResponding) << did;
  }
  list->Clear();
}

TEST(StatusCopyUnderLoadTest, ACopyLeftWithTheLastShareOfAStuckTrackerDoesNotWaitForIt) {
  SimulatedTarget target;
  auto thread = std::make_unique<TrackedThread>(target.api, kStuckThread);
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<HeldTracker>(thread->manager, ended);
  thread.reset();
  HeldTracker& heldTracker = *held;  // alive while the copy below holds it
  auto list = std::make_shared<StateManagerList>();
  list->SetStateManagers({{kStuckThread, held}});
  held.reset();

  const std::uint32_t gate = StickTheThread(*list);
  auto copy = CopyOf(*list);
  ASSERT_TRUE(heldTracker.AwaitReader());
  // A reload takes the tracker out while the copy asks it: the copy's share is its last.
  list->Clear();
  heldTracker.LetGo();
  const bool copyReturned = copy.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  const bool stuckMeanwhile = !*ended;
  VeskSim_ReleaseRule(gate);
  EXPECT_TRUE(copyReturned) << "the copy waited for the stuck tracker to end";
  EXPECT_TRUE(stuckMeanwhile);
  const StateManagerList::ThreadStates states = copy.get();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at(kStuckThread).runState, ThreadRunState::NotResponding);

  // Once its call returns it ends, elsewhere, and leaves nothing in the library.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!*ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(*ended);
  list.reset();
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
}

}  // namespace
}  // namespace KOLTVESK::tracking_test
