// The real state trackers, each wrapped so that a test can make every question for a thread's state
// fail for a while, as a tracker gone wrong would: the target-control object's Status then fails.
// Installed in the interface registry in place of the registered creator for the span of a test.
#pragma once

#include <atomic>
#include <memory>

#include "tests/support/TrackerCreatorReplacement.h"

namespace exdivesk::test {

class StateRefusingTrackerCreator {
 public:
  // Trackers made from now on are the previous creator's, wrapped.
  StateRefusingTrackerCreator();

  // While set, every wrapped tracker's state copy throws KOLTStdException.
  void RefuseStates(bool refuse) { refusing_->store(refuse); }

 private:
  // Shared with the trackers, which may outlive this object.
  std::shared_ptr<std::atomic<bool>> refusing_ = std::make_shared<std::atomic<bool>>(false);
  TrackerCreatorReplacement replacement_;
};

}  // namespace exdivesk::test
