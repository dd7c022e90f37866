#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "state/EventQueue.h"
#include "state/InterruptionException.h"

namespace KOLTVESK {
namespace {

using namespace std::chrono_literals;

TargetEvent EventOf(TargetEventKind kind) {
  TargetEvent event;
  event.kind = kind;
  return event;
}

void ExpectInterrupted(EventQueue& queue) {
  try {
    queue.CheckInterruption();
    ADD_FAILURE() << "CheckInterruption returned normally";
  } catch (const InterruptionException& e) {
    EXPECT_STREQ(e.what(), "Event processing was interrupted");
  }
}

TEST(TargetEventTest, NewRecordIsInvalidAndEmpty) {
  const TargetEvent event;
  EXPECT_EQ(static_cast<std::uint32_t>(event.kind), 10u);
  EXPECT_EQ(event.libraryBreakpointId, 0u);
  EXPECT_TRUE(event.breakName.empty());
  EXPECT_TRUE(event.breakType.empty());
  EXPECT_TRUE(event.breakSubtype.empty());
}

TEST(EventQueueTest, NewQueueIsEmptyAndNotInterrupted) {
  EventQueue queue;
  EXPECT_TRUE(queue.IsEmpty());
  TargetEvent out;
  out.libraryBreakpointId = 99;
  EXPECT_FALSE(queue.Pop(out));
  EXPECT_EQ(out.libraryBreakpointId, 99u);
  EXPECT_NO_THROW(queue.CheckInterruption());
}

TEST(EventQueueTest, PopReturnsOwnCopiesInPushOrder) {
  EventQueue queue;
  TargetEvent first = EventOf(TargetEventKind::BreakpointHit);
  first.libraryBreakpointId = 0x42;
  first.breakName = "name";
  first.breakType = "type";
  first.breakSubtype = "subtype";
  const TargetEvent pushedFirst = first;
  queue.Push(first);
  queue.Push(EventOf(TargetEventKind::Go));
  first.breakName = "changed after delivery";

  TargetEvent out;
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out, pushedFirst);
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out, EventOf(TargetEventKind::Go));
  EXPECT_TRUE(queue.IsEmpty());
}

TEST(EventQueueTest, EachKindInterruptsAsItsTableSays) {
  const struct {
    TargetEventKind kind;
    bool interrupts;
  } kCases[] = {
      {TargetEventKind::PowerOn, false},
      {TargetEventKind::PowerOff, true},
      {TargetEventKind::ResetStarted, true},
      {TargetEventKind::ResetEnded, false},
      {TargetEventKind::ReconfigStarted, true},
      {TargetEventKind::ReconfigCompleted, false},
      {TargetEventKind::BreakpointHit, true},
      {TargetEventKind::Break, true},
      {TargetEventKind::Halt, true},
      {TargetEventKind::Go, true},
      {TargetEventKind::Invalid, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.kind));
    EventQueue queue;
    queue.Push(EventOf(c.kind));
    if (c.interrupts) {
      ExpectInterrupted(queue);
    } else {
      EXPECT_NO_THROW(queue.CheckInterruption());
    }
  }
}

// The cached answer must follow every push and pop.
TEST(EventQueueTest, InterruptionLastsUntilTheInterruptingEventIsTaken) {
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::PowerOn));
  queue.Push(EventOf(TargetEventKind::ResetEnded));
  queue.Push(EventOf(TargetEventKind::ReconfigCompleted));
  EXPECT_NO_THROW(queue.CheckInterruption());

  queue.Push(EventOf(TargetEventKind::Go));
  ExpectInterrupted(queue);
  TargetEvent out;
  for (int taken = 0; taken < 3; ++taken) {
    ASSERT_TRUE(queue.Pop(out));
    ExpectInterrupted(queue);
  }
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_EQ(out.kind, TargetEventKind::Go);
  EXPECT_NO_THROW(queue.CheckInterruption());
}

TEST(EventQueueTest, ReplacedTableDecidesFromTheNextCheck) {
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::PowerOn));
  queue.Push(EventOf(TargetEventKind::Go));
  ExpectInterrupted(queue);

  queue.SetInterruptingEvents({{static_cast<std::int32_t>(TargetEventKind::Go), false}});
  EXPECT_NO_THROW(queue.CheckInterruption());
  queue.SetInterruptingEvents({{static_cast<std::int32_t>(TargetEventKind::PowerOn), true}});
  ExpectInterrupted(queue);
}

TEST(EventQueueWaitTest, EmptyQueueAnswersAtOnceAndTakesTheLock) {
  EventQueue queue;
  std::timed_mutex stateLock;
  EventQueue::StateLock lock(stateLock, std::defer_lock);
  EXPECT_TRUE(queue.WaitUntilEmpty(0, lock));
  EXPECT_TRUE(lock.owns_lock());
}

TEST(EventQueueWaitTest, UndrainedQueueGivesUpAtTheDeadlineStillLocked) {
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Go));
  std::timed_mutex stateLock;
  EventQueue::StateLock lock(stateLock);
  EXPECT_FALSE(queue.WaitUntilEmpty(0, lock));
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_FALSE(queue.WaitUntilEmpty(20, lock));
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_FALSE(queue.IsEmpty());
}

// A worker that needs the state lock to take events can drain the queue while the reader waits.
TEST(EventQueueWaitTest, ReaderReleasesTheLockSoTheWorkerCanDrain) {
  EventQueue queue;
  for (int i = 0; i < 5; ++i) {
    queue.Push(EventOf(TargetEventKind::Halt));
  }
  std::timed_mutex stateLock;
  EventQueue::StateLock lock(stateLock);
  std::thread worker([&] {
    TargetEvent out;
    for (int taken = 0; taken < 5; ++taken) {
      std::lock_guard hold(stateLock);
      EXPECT_TRUE(queue.Pop(out));
    }
  });
  EXPECT_TRUE(queue.WaitUntilEmpty(10'000, lock));
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_TRUE(queue.IsEmpty());
  lock.unlock();
  worker.join();
}

// Once the worker has taken an event, the reader waits until the worker is idle again, however
// long the processing takes beyond the reader's bound.
TEST(EventQueueWaitTest, ReaderWaitsForTheWorkerToFinishWhatItTook) {
  constexpr auto kBound = 100ms;
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Halt));
  std::timed_mutex stateLock;
  EventQueue::StateLock lock(stateLock);
  std::chrono::steady_clock::time_point readerDeadline;  // written before the lock is released
  std::atomic<bool> processed{false};
  std::promise<void> workerStarted;
  std::thread worker([&] {
    workerStarted.set_value();
    std::lock_guard hold(stateLock);
    TargetEvent out;
    EXPECT_TRUE(queue.Pop(out));
    // Processing that outlasts the reader's bound.
    std::this_thread::sleep_until(readerDeadline + kBound);
    processed = true;
  });
  // The worker is about to ask for the lock, well within the bound: it takes the event while
  // the reader waits.
  workerStarted.get_future().wait();
  readerDeadline = std::chrono::steady_clock::now() + kBound;
  EXPECT_TRUE(queue.WaitUntilEmpty(static_cast<std::uint32_t>(kBound.count()), lock));
  EXPECT_TRUE(processed);
  lock.unlock();
  worker.join();
}

TEST(EventQueueWaitTest, WaitForEventReturnsAtOnceWhenAnEventIsQueued) {
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Go));
  std::timed_mutex stateLock;
  EventQueue::StateLock lock(stateLock, std::defer_lock);
  std::condition_variable_any neverNotified;
  queue.WaitForEvent(lock, neverNotified);
  EXPECT_TRUE(lock.owns_lock());
}

// A worker that looks at the queue, then waits, must wake for every event signalled by pushing
// and then notifying, however close the push comes to the start of its wait. Each round pushes
// the next event right after the worker took the previous one, which is when the worker is
// about to find the queue empty and wait.
TEST(EventQueueWaitTest, WorkerMissesNoWakeUp) {
  constexpr int kRounds = 5000;
  EventQueue queue;
  std::timed_mutex stateLock;
  std::condition_variable_any newEvent;
  bool stop = false;  // guarded by stateLock

  std::mutex progressMutex;
  std::condition_variable progressChanged;
  int taken = 0;  // guarded by progressMutex

  std::thread worker([&] {
    EventQueue::StateLock lock(stateLock);
    TargetEvent out;
    for (;;) {
      if (queue.Pop(out)) {
        std::lock_guard guard(progressMutex);
        ++taken;
        progressChanged.notify_one();
        continue;
      }
      if (stop) {
        return;
      }
      queue.WaitForEvent(lock, newEvent);
    }
  });

  bool allTaken = true;
  for (int round = 1; round <= kRounds && allTaken; ++round) {
    queue.Push(EventOf(TargetEventKind::Go));
    newEvent.notify_one();
    std::unique_lock wait(progressMutex);
    allTaken = progressChanged.wait_for(wait, 10s, [&] { return taken == round; });
  }
  EXPECT_TRUE(allTaken) << "the worker slept through an event";

  {
    std::lock_guard hold(stateLock);
    stop = true;
  }
  newEvent.notify_one();
  worker.join();
}

}  // namespace
}  // namespace KOLTVESK
