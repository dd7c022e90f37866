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

TEST(EventQueueWaitTest, NothingQueuedAnswersAtOnceEvenWithoutTime) {
  EventQueue queue;
  EXPECT_TRUE(queue.WaitUntilTaken(0));
  queue.Push(EventOf(TargetEventKind::Go));
  TargetEvent out;
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_TRUE(queue.WaitUntilTaken(0)) << "everything queued has been taken";
}

TEST(EventQueueWaitTest, AnEventNobodyTakesEndsTheWaitAtTheBound) {
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Go));
  EXPECT_FALSE(queue.WaitUntilTaken(0));
  EXPECT_FALSE(queue.WaitUntilTaken(20));
  EXPECT_FALSE(queue.IsEmpty());
}

// The bound limits only the time without progress: a worker that keeps taking events, each
// within the bound, is waited for however long all of them take.
TEST(EventQueueWaitTest, EveryEventTakenStartsTheBoundAnew) {
  constexpr int kEvents = 4;
  constexpr auto kBound = 300ms;
  constexpr auto kProcessing = 100ms;  // per event; the events together outlast the bound
  EventQueue queue;
  for (int i = 0; i < kEvents; ++i) queue.Push(EventOf(TargetEventKind::Halt));
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    TargetEvent out;
    for (int taken = 0; taken < kEvents; ++taken) {
      std::this_thread::sleep_for(kProcessing);
      EXPECT_TRUE(queue.Pop(out));
    }
  });
  EXPECT_TRUE(queue.WaitUntilTaken(static_cast<std::uint32_t>(kBound.count())));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kProcessing * kEvents);
  EXPECT_TRUE(queue.IsEmpty());
  worker.join();
}

// Only the events queued when the wait began count: a worker that never lets the queue run
// empty (a new event arrives for each one it takes) does not keep the caller waiting.
TEST(EventQueueWaitTest, EventsPushedDuringTheWaitDoNotCount) {
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Halt));
  queue.Push(EventOf(TargetEventKind::Go));
  std::atomic<bool> waitEnded{false};
  std::thread worker([&] {
    TargetEvent out;
    while (!waitEnded) {
      queue.Push(EventOf(TargetEventKind::Halt));
      EXPECT_TRUE(queue.Pop(out));
    }
  });
  EXPECT_TRUE(queue.WaitUntilTaken(10'000));
  waitEnded = true;
  worker.join();
  EXPECT_FALSE(queue.IsEmpty());
}

// One worker's progress wakes every reader that waits on its queue.
TEST(EventQueueWaitTest, EveryWaitingReaderSeesTheEventsTaken) {
  constexpr int kReaders = 4;
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Halt));
  std::vector<std::future<bool>> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.push_back(std::async(std::launch::async, [&] { return queue.WaitUntilTaken(10'000); }));
  }
  TargetEvent out;
  ASSERT_TRUE(queue.Pop(out));
  for (auto& reader : readers) {
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(reader.get());
  }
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
