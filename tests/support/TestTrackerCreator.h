// While it lives, the trackers a reload builds are of a test's own class, made from the thread's
// device id, in place of the real ones (through the interface registry); the real creator is
// registered again afterwards.
#pragma once

#include <cstdint>

#include "state/IStateManager.h"
#include "state/StateManagerCreator.h"

namespace exdivesk::test {

template <class Tracker>
class TestTrackerCreator {
 public:
  TestTrackerCreator() {
    auto& registry = KOLTVESK::StateManagerRegistry::Instance();
    const auto name = KOLTVESK::StateManagerRegistry::TypeName<KOLTVESK::IStateManager>();
    registry.Unregister(name);
    registry.Register(name, [](std::uint32_t did, std::uint32_t, const auto&, const auto&) {
      return static_cast<void*>(static_cast<KOLTVESK::IStateManager*>(new Tracker(did)));
    });
  }
  ~TestTrackerCreator() {
    KOLTVESK::UnregisterStateManagerCreator();
    KOLTVESK::RegisterStateManagerCreator();
  }
  TestTrackerCreator(const TestTrackerCreator&) = delete;
  TestTrackerCreator& operator=(const TestTrackerCreator&) = delete;
};

}  // namespace exdivesk::test
