#include "tests/support/RecordingTrackers.h"

#include <stdexcept>

namespace exdivesk::test {

namespace {

class RecordingTracker : public KOLTVESK::IStateManager {
 public:
  RecordingTracker(std::shared_ptr<TrackerRecord> record, bool populated, bool is64Bit)
      : record_(std::move(record)), populated_(populated), is64Bit_(is64Bit) {}
  ~RecordingTracker() override { record_->destroyed = true; }

  void GetThreadState(bool, KOLTVESK::ThreadState* out) override {
    ++record_->stateQueries;
    out->did = record_->did;
    out->threadIndex = record_->threadIndex;
    out->populated = populated_;
    out->is64Bit = is64Bit_;
  }
  const TrackerRecord* Record() const { return record_.get(); }
  bool IsRunning() override { return false; }
  bool IsHalted() override { return true; }
  bool IsAccessible() override { return true; }
  void SignalNewEvent(const KOLTVESK::TargetEvent& event) override {
    // The event is recorded either way; one arriving after retirement is counted as well.
    if (record_->retired) ++record_->eventsAfterRetired;
    record_->Add(event);
  }

 private:
  std::shared_ptr<TrackerRecord> record_;
  const bool populated_;
  const bool is64Bit_;
};

}  // namespace

std::vector<KOLTVESK::TargetEvent> TrackerRecord::Events() const {
  std::lock_guard guard(mutex_);
  return events_;
}

void TrackerRecord::Add(const KOLTVESK::TargetEvent& event) {
  std::lock_guard guard(mutex_);
  events_.push_back(event);
}

RecordingTrackerCreator::RecordingTrackerCreator()
    : replacement_([this](std::uint32_t did, std::uint32_t threadIndex,
                          const std::shared_ptr<KOLTVESK::ITargetAccess>&,
                          const std::shared_ptr<KOLTVESK::EventQueue>&) {
        return Create(did, threadIndex);
      }) {}

RecordingTrackerCreator::~RecordingTrackerCreator() = default;

void* RecordingTrackerCreator::Create(std::uint32_t did, std::uint32_t threadIndex) {
  // Throws before a record exists, so a refused device leaves no trace in Records().
  if (failFor != 0 && failFor == did) throw std::runtime_error("refused by the test");
  auto record = std::make_shared<TrackerRecord>();
  record->did = did;
  record->threadIndex = threadIndex;
  {
    std::lock_guard guard(mutex_);
    record->generation = generation_;
    records_.push_back(record);
  }
  // Converting to the interface pointer first matters: the result travels as void*, which may only
  // be cast back to the exact type it came from.
  KOLTVESK::IStateManager* tracker = new RecordingTracker(record, populated, is64Bit);
  return tracker;
}

std::vector<std::shared_ptr<TrackerRecord>> RecordingTrackerCreator::Records() const {
  std::lock_guard guard(mutex_);
  return records_;
}

std::vector<std::shared_ptr<TrackerRecord>> RecordingTrackerCreator::CurrentGeneration() const {
  std::lock_guard guard(mutex_);
  std::vector<std::shared_ptr<TrackerRecord>> current;
  for (const auto& record : records_) {
    if (record->generation == generation_) current.push_back(record);
  }
  return current;
}

void RecordingTrackerCreator::NextGeneration() {
  std::lock_guard guard(mutex_);
  ++generation_;
}

KOLTVESK::StateManagerList::StateManagers RetiringStateManagerList::TakeStateManagers() {
  StateManagers taken = StateManagerList::TakeStateManagers();
  RetireAllBut({});
  return taken;
}

bool RetiringStateManagerList::SetStateManagers(const StateManagers& managers) {
  const bool installed = StateManagerList::SetStateManagers(managers);
  // A failed install is treated as an empty list, which retires every tracker recorded so far.
  RetireAllBut(installed ? managers : StateManagers{});
  return installed;
}

// Works on a copy of the records, so the creator's lock is not held during the comparison.
// Trackers that were built but never listed are retired too, and the mark is never taken back.
void RetiringStateManagerList::RetireAllBut(const StateManagers& kept) {
  // Every tracker that is not among the ones now listed has left the list for good.
  for (const auto& record : creator_.Records()) {
    bool stays = false;
    for (const auto& [did, manager] : kept) {
      // Yields null for a tracker of another type, which then matches no record.
      const auto* tracker = dynamic_cast<const RecordingTracker*>(manager.get());
      stays = stays || (tracker != nullptr && tracker->Record() == record.get());
    }
    if (!stays) record->retired = true;
  }
}

}  // namespace exdivesk::test
