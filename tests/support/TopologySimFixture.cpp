/*
 * Prepares device-tree tests: a connected library, a recording creator, a tracker list built on
 * that creator, and a device service over both. Setup follows that order and teardown reverses it,
 * so no part is released while one built on it remains.
 */
#include "tests/support/TopologySimFixture.h"

#include <list>
#include <string>

#include "sim/VeskSimControl.h"

namespace exdivesk::test {

void TopologySimFixture::SetUp() {
  ConnectedSimFixture::SetUp();
  creator = std::make_unique<RecordingTrackerCreator>();
  trackers = std::make_shared<RetiringStateManagerList>(*creator);
  devices = MakeDevices(COREGROUP_GPC);
}

void TopologySimFixture::TearDown() {
  devices.reset();
  // The trackers go before the creator whose records they write.
  if (trackers) trackers->Clear();
  trackers.reset();
  creator.reset();
  ConnectedSimFixture::TearDown();
}

void TopologySimFixture::BuildTopology(const std::vector<SimThread>& threads) {
  // The new tree is built from the top down, because each thread names its domain and core group
  // as parents.
  VeskSim_ClearTopology();
  VeskSim_AddTargetDomain(kTopologyDomain);
  VeskSim_AddCoreGroup(kTopologyCoreGroup, kTopologyDomain);
  for (const SimThread& thread : threads) {
    const std::string name = "Thread " + std::to_string(thread.id);
    VeskSim_AddThread(thread.id, kTopologyDomain, kTopologyCoreGroup, thread.coreGroup,
                      name.c_str(), "SIM", 1);
  }
}

std::shared_ptr<KOLTVESK::DeviceService> TopologySimFixture::MakeDevices(CoreGroup configured) {
  return std::make_shared<KOLTVESK::DeviceService>(veskApi, nullptr, trackers, configured);
}

std::vector<std::uint32_t> TopologySimFixture::ListedIds() const {
  // GetThreadIds fills a std::list; the vector copy can be compared with a braced list of ids.
  std::list<std::uint32_t> ids;
  trackers->GetThreadIds(ids);
  return {ids.begin(), ids.end()};
}

}  // namespace exdivesk::test
