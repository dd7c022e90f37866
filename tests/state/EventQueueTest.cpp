#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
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

// Waits until the events queued now are finished, as a reader does.
bool WaitForQueued(EventQueue& queue, std::uint32_t milliseconds) {
  std::uint64_t sequence = 0;
  queue.AllFinished(&sequence);
  return queue.WaitUntilFinished(sequence, milliseconds);
}

// Takes the oldest event and finishes with it, as the worker does.
void TakeAndFinish(EventQueue& queue) {
  TargetEvent out;
  ASSERT_TRUE(queue.Pop(out));
  queue.EventFinished();
}

TEST(EventQueueWaitTest, NothingQueuedAnswersAtOnceEvenWithoutTime) {
  EventQueue queue;
  EXPECT_TRUE(WaitForQueued(queue, 0));
  queue.Push(EventOf(TargetEventKind::Go));
  TakeAndFinish(queue);
  EXPECT_TRUE(WaitForQueued(queue, 0)) << "everything queued has been finished";
}

TEST(EventQueueWaitTest, AnEventNobodyTakesEndsTheWaitAtTheBound) {
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Go));
  EXPECT_FALSE(WaitForQueued(queue, 0));
  EXPECT_FALSE(WaitForQueued(queue, 20));
  EXPECT_FALSE(queue.IsEmpty());
}

// Taken is not enough: the reader waits until the worker has finished with the event, and one
// the worker never finishes ends the wait at the bound.
TEST(EventQueueWaitTest, AnEventTakenCountsOnlyOnceFinished) {
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Halt));
  TargetEvent out;
  ASSERT_TRUE(queue.Pop(out));
  EXPECT_FALSE(WaitForQueued(queue, 0));
  EXPECT_FALSE(WaitForQueued(queue, 20));
  queue.EventFinished();
  EXPECT_TRUE(WaitForQueued(queue, 0));
}

// The bound limits only the time without progress: a worker that keeps taking and finishing
// events, each within the bound, is waited for however long all of them take. A take wakes no
// reader, yet it counts: here each event is taken half-way through its time, so only the takes
// keep the wait alive between two events finished further apart than the bound.
TEST(EventQueueWaitTest, EveryEventTakenOrFinishedStartsTheBoundAnew) {
  constexpr int kEvents = 3;
  // The bound lies between one gap and two, with room for a sleep that overshoots on a loaded
  // machine: finishes alone are 600 ms apart and would end the wait.
  constexpr auto kBound = 550ms;
  constexpr auto kHalf = 300ms;  // before the take and before the finish
  EventQueue queue;
  for (int i = 0; i < kEvents; ++i) queue.Push(EventOf(TargetEventKind::Halt));
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    TargetEvent out;
    for (int finished = 0; finished < kEvents; ++finished) {
      std::this_thread::sleep_for(kHalf);
      EXPECT_TRUE(queue.Pop(out));
      std::this_thread::sleep_for(kHalf);
      queue.EventFinished();
    }
  });
  EXPECT_TRUE(WaitForQueued(queue, static_cast<std::uint32_t>(kBound.count())));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * kHalf * kEvents);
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
    while (!waitEnded) {
      queue.Push(EventOf(TargetEventKind::Halt));
      TakeAndFinish(queue);
    }
  });
  EXPECT_TRUE(WaitForQueued(queue, 10'000));
  waitEnded = true;
  worker.join();
  EXPECT_FALSE(queue.IsEmpty());
}

// One worker's progress wakes every reader that waits on its queue, each at once: a reader left
// asleep would answer only at its bound, long after its events were finished.
TEST(EventQueueWaitTest, EveryWaitingReaderSeesTheEventsFinishedAtOnce) {
  constexpr std::uint32_t kReaders = 4;
  constexpr std::uint32_t kLongBound = 60'000;
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Halt));
  TargetEvent taken;
  ASSERT_TRUE(queue.Pop(taken));
  std::vector<std::future<bool>> readers;
  for (std::uint32_t r = 0; r < kReaders; ++r) {
    readers.push_back(
        std::async(std::launch::async, [&] { return WaitForQueued(queue, kLongBound); }));
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (queue.WaitingReaders() < kReaders && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(queue.WaitingReaders(), kReaders);
  queue.EventFinished();
  for (auto& reader : readers) {
    const bool woken = reader.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(woken) << "a reader slept on after its event was finished";
    // A reader left asleep is woken for the test's end.
    while (reader.wait_for(10ms) != std::future_status::ready) queue.EventFinished();
    EXPECT_TRUE(reader.get());
  }
}

TEST(EventQueueWaitTest, WaitForEventReturnsAtOnceWhenAnEventIsQueued) {
  EventQueue queue;
  queue.Push(EventOf(TargetEventKind::Go));
  std::timed_mutex stateLock;
  EventQueue::StateLock lock(stateLock, std::defer_lock);
  std::condition_variable neverNotified;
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
  std::condition_variable newEvent;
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
  queue.WakeWaitingWorker(newEvent);
  worker.join();
}

// A stop request made under the caller's lock, which the worker holds from its look at the flag
// to its wait, must wake the worker however close it comes to the start of that wait: the
// tracker's destructor joins the worker right after it.
TEST(EventQueueWaitTest, AStopRequestWakesAWorkerAboutToWait) {
  constexpr int kRounds = 1000;
  EventQueue queue;
  std::condition_variable wakeUp;
  for (int round = 0; round < kRounds; ++round) {
    std::timed_mutex stateLock;
    bool stop = false;  // guarded by stateLock
    std::promise<void> started;
    auto worker = std::async(std::launch::async, [&] {
      EventQueue::StateLock lock(stateLock);
      started.set_value();
      while (!stop) queue.WaitForEvent(lock, wakeUp);
    });
    started.get_future().wait();
    {
      std::lock_guard hold(stateLock);
      stop = true;
    }
    queue.WakeWaitingWorker(wakeUp);
    const bool ended = worker.wait_for(10s) == std::future_status::ready;
    if (!ended) queue.WakeWaitingWorker(wakeUp);  // let the worker go before reporting
    ASSERT_TRUE(ended) << "the worker slept through the stop request in round " << round;
  }
}

}  // namespace
}  // namespace KOLTVESK
