#include "state/RegisterReadSequence.h"

#include <atomic>

namespace KOLTVESK {

namespace {

// Sequentially consistent: a number taken after a change was noted is above the count noted.
std::atomic<std::uint64_t> lastSequence{0};
// Only grows: two changes noted at once on two threads keep the later count.
std::atomic<std::uint64_t> lastTargetChange{0};

}  // namespace

std::uint64_t BeginRegisterReads() {
  return lastSequence.fetch_add(1) + 1;
}

std::uint64_t CurrentRegisterReadSequence() {
  return lastSequence.load();
}

void NoteTargetChange() {
  const std::uint64_t now = lastSequence.load();
  std::uint64_t noted = lastTargetChange.load();
  while (noted < now && !lastTargetChange.compare_exchange_weak(noted, now)) {
  }
}

std::uint64_t LastTargetChange() {
  return lastTargetChange.load();
}

}  // namespace KOLTVESK
