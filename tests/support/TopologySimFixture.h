// A simulated target whose device tree each test builds, a tracker list and a device service
// over it, and recording trackers in place of the real ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/EnumNameTables.h"
#include "tests/support/RecordingTrackers.h"
#include "tests/support/SimFixture.h"
#include "vesk/DeviceService.h"

namespace exdivesk::test {

inline constexpr std::uint32_t kTopologyDomain = 0x100;
inline constexpr std::uint32_t kTopologyCoreGroup = 0x200;

// One hardware thread of a built topology; a null coreGroup text gives it no property at all.
struct SimThread {
  std::uint32_t id;
  const char* coreGroup = "GPC";
};

class TopologySimFixture : public ConnectedSimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Replaces the simulated tree by one domain with one core group holding these threads, in
  // this order.
  static void BuildTopology(const std::vector<SimThread>& threads);
  // The device service the test uses (configured for GPC unless the test makes another).
  std::shared_ptr<KOLTVESK::DeviceService> MakeDevices(CoreGroup configured);

  // The device ids of the trackers in the list, ascending.
  std::vector<std::uint32_t> ListedIds() const;

  std::unique_ptr<RecordingTrackerCreator> creator;
  std::shared_ptr<RetiringStateManagerList> trackers;
  std::shared_ptr<KOLTVESK::DeviceService> devices;
};

}  // namespace exdivesk::test
