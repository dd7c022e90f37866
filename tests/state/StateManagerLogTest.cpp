// The tracker's lines in the target-control log: every transition with its break cause, the
// warning for an invalid event and the note of an interrupted step.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/core/KoltLogCapture.h"
#include "tests/state/TrackerTestSupport.h"

namespace KOLTVESK::tracking_test {
namespace {

constexpr std::uint32_t kThread = 3;

// Whether the lines hold, in this order, lines that contain the texts.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
  auto line = lines.begin();
  for (const std::string& text : texts) {
    line = std::find_if(line, lines.end(), [&](const std::string& candidate) {
      return candidate.find(text) != std::string::npos;
    });
    if (line == lines.end()) return false;
    ++line;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  return joined;
}

TEST(StateManagerLogTest, TransitionsCausesAndWarningsAreLogged) {
  SimulatedTarget target;
  KoltLogCapture log;
  {
    TrackedThread thread(target.api, kThread);
    thread.manager->SignalNewEvent(Event(TargetEventKind::Invalid));
    thread.manager->SignalNewEvent(Event(TargetEventKind::Break, "", "Single-Step"));
    AwaitState(*thread.manager, [](const ThreadState& state) {
      return Is(state, ThreadRunState::Stopped, "Single-Step");
    });
    // No breakpoint has this id: the hit fails and is rolled back to NotResponding.
    thread.manager->SignalNewEvent(Event(TargetEventKind::BreakpointHit, "", "", 0x777));
    AwaitState(*thread.manager, [](const ThreadState& state) {
      return state.runState == ThreadRunState::NotResponding &&
             state.threadInfo.breakCause == KOLT_BREAK_SINGLE_STEP;
    });
    thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
    AwaitState(*thread.manager, [](const ThreadState& state) {
      return Is(state, ThreadRunState::Running, "running");
    });
    thread.manager->SignalNewEvent(Event(TargetEventKind::PowerOff));
    AwaitState(*thread.manager, [](const ThreadState& state) {
      return Is(state, ThreadRunState::NotResponding, "powered off");
    });
  }  // the worker is joined: every line is written
  const std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(InOrder(lines,
                      {
                          ": INFO: Moving to state STOPPED for DID: 3",
                          ": INFO: Hit an unknown break on DID: 3",
                          ": Warning: received an invalid event type as a signal to "
                          "StateManager",
                          ": INFO: Moving to state STOPPED for DID: 3",
                          ": INFO: Hit a single-step break on DID: 3",
                          ": Failed to get breakpoint info for breakpoint ID: 1911. Error: ",
                          ": INFO: Moving to state RUNNING for DID: 3",
                          ": INFO: Moving to state NOT RESPONDING for DID: 3",
                      }))
      << Joined(lines);
}

// A step that fails is logged by its cause and the worker goes on: an event kind without a
// processor is a runtime error, and a first population that a newer interrupting event cuts
// short is retried with that event.
TEST(StateManagerLogTest, FailedStepsAreLoggedByTheirCauseAndTheWorkerGoesOn) {
  SimulatedTarget target;
  KoltLogCapture log;
  {
    VeskSim_FailOnce(VESK_SERVICE_DEVICE, 17, VESK_E_INVALID_DEVICE, "no such device");
    TrackedThread thread(target.api, kThread);
    ThreadState state;
    thread.manager->GetThreadState(false, &state);
    ASSERT_FALSE(state.populated);

    // The retry of the population blocks in its first library call; the halt queued behind it
    // interrupts the retry, which is then made again with the halt, and the halt applied.
    const std::uint32_t gate = VeskSim_GateDevice(kThread);
    thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
    ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 20000), 1u);
    thread.manager->SignalNewEvent(Event(TargetEventKind::Halt, "HLT"));
    VeskSim_ReleaseRule(gate);
    state = AwaitState(*thread.manager,
                       [](const ThreadState& s) { return Is(s, ThreadRunState::Stopped, "HLT"); });
    EXPECT_TRUE(Is(state, ThreadRunState::Stopped, "HLT"));
    EXPECT_TRUE(state.populated);

    thread.manager->SignalNewEvent(Event(static_cast<TargetEventKind>(11)));
    thread.manager->SignalNewEvent(Event(TargetEventKind::Go));
    state = AwaitState(*thread.manager, [](const ThreadState& s) {
      return Is(s, ThreadRunState::Running, "running");
    });
    EXPECT_TRUE(Is(state, ThreadRunState::Running, "running"));
  }  // the worker is joined: every line is written
  const std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(InOrder(lines,
                      {
                          ": no such device",
                          ": One-time initialization for DID 3 was interrupted",
                          ": INFO: Moving to state STOPPED for DID: 3",
                          ": INFO: Moving to state STOPPED for DID: 3",
                          ": Error: No processor found for the given event type",
                          ": INFO: Moving to state RUNNING for DID: 3",
                      }))
      << Joined(lines);
}

}  // namespace
}  // namespace KOLTVESK::tracking_test
