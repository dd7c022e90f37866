// State trackers that only record, created through the interface registry in place of the real
// ones for the span of a test: which thread each was built for, with which index, which events
// reached it, and whether it had already left the tracker list when they did.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "state/IStateManager.h"
#include "state/StateManagerCreator.h"
#include "state/StateManagerList.h"
#include "tests/support/TrackerCreatorReplacement.h"

namespace exdivesk::test {

// What one recording tracker saw; outlives the tracker.
struct TrackerRecord {
  std::uint32_t did = 0;
  std::uint32_t threadIndex = 0;
  std::uint32_t generation = 0;  // the number of the creator's batch it was built in
  std::atomic<int> stateQueries{0};
  std::atomic<bool> retired{false};  // left the tracker list
  std::atomic<int> eventsAfterRetired{0};
  std::atomic<bool> destroyed{false};  // the tracker itself is gone

  std::vector<KOLTVESK::TargetEvent> Events() const;
  void Add(const KOLTVESK::TargetEvent& event);

 private:
  mutable std::mutex mutex_;  // guards events_; a leaf lock
  std::vector<KOLTVESK::TargetEvent> events_;
};

// Replaces the registered tracker creator by one that builds recording trackers, and puts the
// previous one back at the end.
class RecordingTrackerCreator {
 public:
  RecordingTrackerCreator();
  ~RecordingTrackerCreator();
  RecordingTrackerCreator(const RecordingTrackerCreator&) = delete;
  RecordingTrackerCreator& operator=(const RecordingTrackerCreator&) = delete;

  // Every tracker built so far, oldest first.
  std::vector<std::shared_ptr<TrackerRecord>> Records() const;
  // The trackers built since the last call of NextGeneration (or the start).
  std::vector<std::shared_ptr<TrackerRecord>> CurrentGeneration() const;
  void NextGeneration();

  // The answers of the trackers built from now on.
  std::atomic<bool> populated{true};
  std::atomic<bool> is64Bit{true};
  // Creation of this device id throws (0: none).
  std::atomic<std::uint32_t> failFor{0};

 private:
  void* Create(std::uint32_t did, std::uint32_t threadIndex);

  mutable std::mutex mutex_;  // guards records_ and generation_; a leaf lock
  std::vector<std::shared_ptr<TrackerRecord>> records_;
  std::uint32_t generation_ = 0;
  // Last, so that the registry no longer reaches this object once the rest of it is gone.
  TrackerCreatorReplacement replacement_;
};

// A tracker list that marks every tracker it drops as retired once it is out of the list, so
// that an event delivered to it later shows.
class RetiringStateManagerList : public KOLTVESK::StateManagerList {
 public:
  explicit RetiringStateManagerList(const RecordingTrackerCreator& creator) : creator_(creator) {}
  StateManagers TakeStateManagers() override;
  bool SetStateManagers(const StateManagers& managers) override;

 private:
  void RetireAllBut(const StateManagers& kept);
  const RecordingTrackerCreator& creator_;
};

}  // namespace exdivesk::test
