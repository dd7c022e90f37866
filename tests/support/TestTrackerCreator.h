// While it lives, the trackers a reload builds are of a test's own class, made from the thread's
// device id, in place of the real ones (through the interface registry); the creator registered
// before is registered again afterwards.
#pragma once

#include <cstdint>

#include "state/IStateManager.h"
#include "state/StateManagerCreator.h"
#include "tests/support/TrackerCreatorReplacement.h"

namespace exdivesk::test {

template <class Tracker>
class TestTrackerCreator {
 private:
  TrackerCreatorReplacement replacement_{
      [](std::uint32_t did, std::uint32_t, const auto&, const auto&) {
        return static_cast<void*>(static_cast<KOLTVESK::IStateManager*>(new Tracker(did)));
      }};
};

}  // namespace exdivesk::test
