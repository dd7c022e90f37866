#include "tests/support/StateRefusingTrackers.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/KOLTStdException.h"
#include "state/IStateManager.h"

namespace exdivesk::test {

namespace {

// Code of a thread that does not answer.
constexpr std::uint32_t kUnresponsiveCode = 35;

class StateRefusingTracker : public KOLTVESK::IStateManager {
 public:
  StateRefusingTracker(std::unique_ptr<KOLTVESK::IStateManager> tracker,
                       std::shared_ptr<std::atomic<bool>> refusing)
      : tracker_(std::move(tracker)), refusing_(std::move(refusing)) {}

  void GetThreadState(bool clearChanged, KOLTVESK::ThreadState* out) override {
    if (refusing_->load()) throw KOLTStdException(kUnresponsiveCode, "refused by the test");
    tracker_->GetThreadState(clearChanged, out);
  }
  bool IsRunning() override { return tracker_->IsRunning(); }
  bool IsHalted() override { return tracker_->IsHalted(); }
  bool IsAccessible() override { return tracker_->IsAccessible(); }
  void SignalNewEvent(const KOLTVESK::TargetEvent& event) override {
    tracker_->SignalNewEvent(event);
  }
  bool IsProcessingEvent() override { return tracker_->IsProcessingEvent(); }

 private:
  std::unique_ptr<KOLTVESK::IStateManager> tracker_;
  std::shared_ptr<std::atomic<bool>> refusing_;
};

const std::string& TrackerTypeName() {
  static const std::string name =
      KOLTVESK::StateManagerRegistry::TypeName<KOLTVESK::IStateManager>();
  return name;
}

}  // namespace

StateRefusingTrackerCreator::StateRefusingTrackerCreator() {
  auto& registry = KOLTVESK::StateManagerRegistry::Instance();
  previous_ = registry.Find(TrackerTypeName());
  if (!previous_) throw std::logic_error("no tracker creator to wrap");
  registry.Unregister(TrackerTypeName());
  registry.Register(
      TrackerTypeName(),
      [previous = *previous_, refusing = refusing_](
          std::uint32_t did, std::uint32_t threadIndex,
          const std::shared_ptr<KOLTVESK::ITargetAccess>& targetAccess,
          const std::shared_ptr<KOLTVESK::EventQueue>& eventQueue) -> void* {
        std::unique_ptr<KOLTVESK::IStateManager> tracker(static_cast<KOLTVESK::IStateManager*>(
            previous(did, threadIndex, targetAccess, eventQueue)));
        KOLTVESK::IStateManager* wrapped = new StateRefusingTracker(std::move(tracker), refusing);
        return wrapped;
      });
}

StateRefusingTrackerCreator::~StateRefusingTrackerCreator() {
  auto& registry = KOLTVESK::StateManagerRegistry::Instance();
  registry.Unregister(TrackerTypeName());
  registry.Register(TrackerTypeName(), *previous_);
}

}  // namespace exdivesk::test
