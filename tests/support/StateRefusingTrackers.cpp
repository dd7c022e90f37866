#include "tests/support/StateRefusingTrackers.h"

#include <stdexcept>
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

// A creator of the registered trackers, each wrapped; the registered creator is looked up when
// this is made, before it is replaced.
KOLTVESK::StateManagerCreator WrappingCreator(std::shared_ptr<std::atomic<bool>> refusing) {
  const auto registered = KOLTVESK::StateManagerRegistry::Instance().Find(
      KOLTVESK::StateManagerRegistry::TypeName<KOLTVESK::IStateManager>());
  if (!registered) throw std::logic_error("no tracker creator to wrap");
  return [registered = *registered, refusing = std::move(refusing)](
             std::uint32_t did, std::uint32_t threadIndex,
             const std::shared_ptr<KOLTVESK::ITargetAccess>& targetAccess,
             const std::shared_ptr<KOLTVESK::EventQueue>& eventQueue) -> void* {
    std::unique_ptr<KOLTVESK::IStateManager> tracker(static_cast<KOLTVESK::IStateManager*>(
        registered(did, threadIndex, targetAccess, eventQueue)));
    KOLTVESK::IStateManager* wrapped = new StateRefusingTracker(std::move(tracker), refusing);
    return wrapped;
  };
}

}  // namespace

StateRefusingTrackerCreator::StateRefusingTrackerCreator()
    : replacement_(WrappingCreator(refusing_)) {}

}  // namespace exdivesk::test
