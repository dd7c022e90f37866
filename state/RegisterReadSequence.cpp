#include "state/RegisterReadSequence.h"

#include <atomic>

namespace KOLTVESK {

namespace {

// Sequentially consistent: a number taken after a change was noted is above the count noted.
std::atomic<std::uint64_t> lastSequence{0};

}  // namespace

std::uint64_t BeginRegisterReads() {
  return lastSequence.fetch_add(1) + 1;
}

std::uint64_t CurrentRegisterReadSequence() {
  return lastSequence.load();
}

}  // namespace KOLTVESK
