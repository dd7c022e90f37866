/*
 * Takes one name through its life in the process-wide InterfaceRegistry: register, refused second
 * registration, lookup, call of the creator found, removal and registration anew. The two creators
 * can be told apart by result and by address, which shows whose registration is in force. The
 * registry outlives the test, so the name has to be unregistered at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/InterfaceRegistry.h"

namespace {

struct Target {};
struct Queue {};
using Creator = void* (*)(uint32_t, uint32_t, std::shared_ptr<Target>, std::shared_ptr<Queue>);

struct ITracker {
  virtual ~ITracker() = default;
  virtual uint32_t Device() const = 0;
};
struct Tracker : ITracker {
  explicit Tracker(uint32_t device) : device_(device) {}
  uint32_t Device() const override { return device_; }
  uint32_t device_;
};

void* CreateTracker(uint32_t device, uint32_t, std::shared_ptr<Target>, std::shared_ptr<Queue>) {
  // The cast to ITracker* comes before the pointer turns into void*, because the test casts the
  // void* straight back to ITracker*; both ends must name the same type.
  return static_cast<ITracker*>(new Tracker(device));
}
void* CreateNothing(uint32_t, uint32_t, std::shared_ptr<Target>, std::shared_ptr<Queue>) {
  return nullptr;
}

TEST(InterfaceRegistryTest, SecondRegistrationIsRefusedAndTheFirstStays) {
  auto& registry = InterfaceRegistry<Creator>::Instance();
  EXPECT_EQ(&registry, &InterfaceRegistry<Creator>::Instance());
  const std::string name = InterfaceRegistry<Creator>::TypeName<ITracker>();

  registry.Register(name, &CreateTracker);
  try {
    registry.Register(name, &CreateNothing);
    FAIL() << "second registration accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Interface already had association");
  }

  const auto creator = registry.Find(name);
  ASSERT_TRUE(creator.has_value());
  // The 7 comes back from Device(), which proves that the stored function ran with these
  // arguments.
  std::unique_ptr<ITracker> tracker(
      static_cast<ITracker*>((*creator)(7, 0, std::make_shared<Target>(), nullptr)));
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(tracker->Device(), 7u);

  registry.Unregister(name);
  EXPECT_FALSE(registry.Find(name).has_value());
  registry.Unregister(name);  // absent: no error
  registry.Register(name, &CreateNothing);
  EXPECT_EQ(*registry.Find(name), &CreateNothing);
  registry.Unregister(name);
}

}  // namespace
