// The state trackers' creator replaced in the interface registry for the span of a test, and the
// one it replaced put back at the end.
#pragma once

#include <optional>

#include "state/StateManagerCreator.h"

namespace exdivesk::test {

class TrackerCreatorReplacement {
 public:
  explicit TrackerCreatorReplacement(KOLTVESK::StateManagerCreator replacement);
  ~TrackerCreatorReplacement();
  TrackerCreatorReplacement(const TrackerCreatorReplacement&) = delete;
  TrackerCreatorReplacement& operator=(const TrackerCreatorReplacement&) = delete;

  // The creator registered before, if any.
  const std::optional<KOLTVESK::StateManagerCreator>& Previous() const { return previous_; }

 private:
  std::optional<KOLTVESK::StateManagerCreator> previous_;
};

}  // namespace exdivesk::test
