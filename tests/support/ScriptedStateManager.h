// A state tracker whose answers the test sets, for services that only ask whether a thread is
// halted or whether every tracker answers; and a list built from such trackers.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

#include "state/IStateManager.h"
#include "state/StateManagerList.h"

namespace exdivesk::test {

class ScriptedStateManager : public KOLTVESK::IStateManager {
 public:
  ScriptedStateManager(std::uint32_t did, bool halted) : did_(did), halted_(halted) {}

  void GetThreadState(bool, KOLTVESK::ThreadState* out) override;
  bool IsRunning() override { return !halted_; }
  bool IsHalted() override { return halted_; }
  bool IsAccessible() override;
  void SignalNewEvent(const KOLTVESK::TargetEvent&) override { ++signalled_; }

  void SetHalted(bool halted) { halted_ = halted; }
  void SetAccessible(bool accessible) { accessible_ = accessible; }
  // The tracker is busy with an event for the next questions whether it is accessible.
  void SetBusyForQuestions(int questions) { busyQuestions_ = questions; }
  int Signalled() const { return signalled_; }

 private:
  const std::uint32_t did_;
  std::atomic<bool> halted_;
  std::atomic<bool> accessible_{true};
  std::atomic<int> busyQuestions_{0};
  std::atomic<int> signalled_{0};
};

// One tracker per (device id, halted) pair, all accessible; the trackers stay reachable through
// Tracker() so that a test can change their answers.
class ScriptedThreads {
 public:
  ScriptedThreads(std::initializer_list<std::pair<std::uint32_t, bool>> threads);

  const std::shared_ptr<KOLTVESK::StateManagerList>& List() const { return list_; }
  ScriptedStateManager& Tracker(std::uint32_t did) const;

 private:
  std::shared_ptr<KOLTVESK::StateManagerList> list_;
  KOLTVESK::StateManagerList::StateManagers trackers_;
};

}  // namespace exdivesk::test
