/*
 * Trackers answer from atomics that a test may change at any time. ScriptedThreads gives the list
 * the same shared objects it keeps, so a changed answer shows through the list at once.
 */
#include "tests/support/ScriptedStateManager.h"

#include <stdexcept>

namespace exdivesk::test {

void ScriptedStateManager::GetThreadState(bool, KOLTVESK::ThreadState* out) {
  out->did = did_;
  out->runState = halted_ ? KOLTVESK::ThreadRunState::Stopped : KOLTVESK::ThreadRunState::Running;
}

bool ScriptedStateManager::IsAccessible() {
  // After SetBusyForQuestions(2), two calls return false and the third returns accessible_.
  if (busyQuestions_ > 0) {
    --busyQuestions_;
    return false;
  }
  return accessible_;
}

ScriptedThreads::ScriptedThreads(std::initializer_list<std::pair<std::uint32_t, bool>> threads)
    : list_(std::make_shared<KOLTVESK::StateManagerList>()) {
  for (const auto& [did, halted] : threads) {
    // If a device id appears twice, the later pair wins.
    trackers_[did] = std::make_shared<ScriptedStateManager>(did, halted);
  }
  list_->SetStateManagers(trackers_);
}

ScriptedStateManager& ScriptedThreads::Tracker(std::uint32_t did) const {
  const auto found = trackers_.find(did);
  if (found == trackers_.end()) throw std::out_of_range("no scripted tracker for the device");
  // The cast holds because the constructor puts only ScriptedStateManager objects into the map.
  return static_cast<ScriptedStateManager&>(*found->second);
}

}  // namespace exdivesk::test
