// A process-wide count of the events whose processing read a thread's registers, so that the
// values an event read can be told apart from values read before a change of the target: an
// event takes its number before it reads, and whoever changes the target notes the count after
// the change took effect; values carried with a number above that count were read after it.
// Both are process-wide, as the library connection is: a change made through one target-control
// object concerns the values the trackers of every other one read.
#pragma once

#include <cstdint>

namespace KOLTVESK {

// A new number, above every number handed out before (the first is 1).
std::uint64_t BeginRegisterReads();
// The last number handed out (0 before the first).
std::uint64_t CurrentRegisterReadSequence();

// The target may have changed (a write, a run, a reset), and the change has taken effect: values
// read under a number up to the count now are older than it. Called once the operation that made
// the change is over, so that an event that took its number while the change was under way
// counts as older too.
void NoteTargetChange();
// The count the last change noted (0 before any): values read under a number above it were read
// after every change noted so far.
std::uint64_t LastTargetChange();

}  // namespace KOLTVESK
