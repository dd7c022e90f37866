/*
 * Checks how the simulated library describes a target: its domains, core groups, threads and
 * ports, and their named properties. Most tests replace the default target by a small topology
 * with unsorted ids, mixed spellings and a disabled thread, then ask for a count and fetch that
 * many ids into a buffer of that size. Output variables are often filled with a marker first,
 * which shows whether a successful call wrote to them.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/sim/SimTestFixture.h"

namespace {

class Devices : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
    device = Fetch<Service_Device>(VESK_SERVICE_DEVICE);
  }

  // Domain 5 with core groups 50 ("GPC") and 60 ("TALV"); threads 9, 4, 7 of group 50 in that
  // order, thread 8 of group 60 and a disabled thread 3 of group 50.
  static void BuildTopology() {
    // The default target has to go first, or its domain and threads would be listed beside these.
    // Thread 7 belongs to group 50 by id but has no group name, so the two ways of asking for its
    // group differ.
    VeskSim_ClearTopology();
    VeskSim_AddTargetDomain(5);
    VeskSim_AddCoreGroup(50, 5);
    VeskSim_AddCoreGroup(60, 5);
    VeskSim_AddThread(9, 5, 50, "GPC", "T9", "SIM", 1);
    VeskSim_AddThread(4, 5, 50, "gpc", "T4", "SIM", 1);
    VeskSim_AddThread(8, 5, 60, "TALV", "T8", "SIM", 1);
    VeskSim_AddThread(3, 5, 50, "GPC", "T3", "SIM", 0);
    VeskSim_AddThread(7, 5, 50, nullptr, "T7", "SIM", 1);
    VeskSim_AddInterfacePort(70, 5, "PELM-0", 1);
    VeskSim_AddInterfacePort(71, 5, "JTAG-1", 0);
  }

  // The library writes at most 128 characters and may leave out the terminator, so the buffer has
  // one more byte, set to null after the call. The filling with 'Z' makes a missing terminator or
  // an untouched buffer show up in the result: a call that writes nothing yields 128 times 'Z'.
  std::string Property(uint32_t did, const char* name, VESK_ERROR expected = 0) {
    char buffer[129];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(device->GetDeviceProperty(did, name, buffer), expected) << did << " " << name;
    buffer[128] = '\0';
    return buffer;
  }

  const Service_Device* device = nullptr;
};

TEST_F(Devices, DefaultTargetServesWithoutSetUp) {
  uint32_t count = 0;
  ASSERT_EQ(device->GetNumTargetDomainDeviceIds(&count), 0u);
  EXPECT_EQ(count, 1u);
  uint32_t domain = 0xFFFFFFFF;
  ASSERT_EQ(device->GetTargetDomainDeviceIds(1, &domain), 0u);
  EXPECT_EQ(domain, VESKSIM_DEFAULT_DOMAIN);
  ASSERT_EQ(device->GetNumDescendantIdsForType(domain, VESK_NodeType_LogicalThread, 1, &count), 0u);
  ASSERT_EQ(count, 4u);
  std::vector<uint32_t> ids(4);
  ASSERT_EQ(device->GetDescendantIdsForType(domain, 3, 1, 4, ids.data()), 0u);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Property(1, "CoreGroup"), "GPC");
  EXPECT_EQ(Property(2, "Name"), "Thread 2");
  EXPECT_EQ(Property(2, "DeviceType"), "TAV");
  uint32_t group = 0;
  ASSERT_EQ(device->GetCoreGroupIdForDevice(3, &group), 0u);
  EXPECT_EQ(group, VESKSIM_DEFAULT_CORE_GROUP);
}

// Ids come in the order of their creation, not sorted: 9, 4, 8, 7, without the disabled thread 3.
// Asking for the disabled ones too raises the count to 5.
TEST_F(Devices, ThreadsInTheConfiguredOrderWithTheEnabledFlag) {
  BuildTopology();
  uint32_t count = 0;
  ASSERT_EQ(device->GetNumDescendantIdsForType(5, 3, VESK_TRUE, &count), 0u);
  ASSERT_EQ(count, 4u);
  std::vector<uint32_t> ids(4);
  ASSERT_EQ(device->GetDescendantIdsForType(5, 3, VESK_TRUE, 4, ids.data()), 0u);
  EXPECT_EQ(ids, (std::vector<uint32_t>{9, 4, 8, 7}));
  // More ids than exist are refused as a whole. The vector holds only four, so the refusal has to
  // come before a fifth is written.
  EXPECT_EQ(device->GetDescendantIdsForType(5, 3, VESK_TRUE, 5, ids.data()),
            VESK_E_INVALID_PARAMETER);
  ASSERT_EQ(device->GetNumDescendantIdsForType(5, 3, VESK_FALSE, &count), 0u);
  EXPECT_EQ(count, 5u);

  ASSERT_EQ(device->GetNumDeviceIdsInCoreGroup(50, 3, VESK_TRUE, &count), 0u);
  ASSERT_EQ(count, 3u);
  std::vector<uint32_t> group(3);
  ASSERT_EQ(device->GetDeviceIdsInCoreGroup(50, 3, VESK_TRUE, 3, group.data()), 0u);
  EXPECT_EQ(group, (std::vector<uint32_t>{9, 4, 7}));
  // 9 is a known id, but of a thread and not of a core group, so the error is the same as for an
  // unknown device.
  EXPECT_EQ(device->GetNumDeviceIdsInCoreGroup(9, 3, VESK_TRUE, &count), VESK_E_INVALID_DEVICE);
}

// Asking for fewer domains than exist succeeds and fills just the room given: the first domain is
// stored and the second element keeps its marker.
TEST_F(Devices, TwoDomainsAndRoomForOne) {
  VeskSim_AddTargetDomain(0x900);
  uint32_t count = 0;
  ASSERT_EQ(device->GetNumTargetDomainDeviceIds(&count), 0u);
  EXPECT_EQ(count, 2u);
  uint32_t ids[2] = {0xFFFFFFFF, 0xFFFFFFFF};
  ASSERT_EQ(device->GetTargetDomainDeviceIds(1, ids), 0u);
  EXPECT_EQ(ids[0], VESKSIM_DEFAULT_DOMAIN);
  EXPECT_EQ(ids[1], 0xFFFFFFFFu);
}

// Domains, groups, ports and threads share one range of ids, so the type is found from the id
// alone; ids in a topology must therefore not overlap.
TEST_F(Devices, NodeTypes) {
  BuildTopology();
  struct Case {
    uint32_t did;
    uint32_t type;
  } cases[] = {{9, 3}, {50, 11}, {70, 15}, {5, VESK_NodeType_TargetDomain}};
  for (const auto& c : cases) {
    uint32_t type = 0;
    EXPECT_EQ(device->GetNodeType(c.did, &type), 0u);
    EXPECT_EQ(type, c.type) << c.did;
  }
  uint32_t type = 0;
  EXPECT_EQ(device->GetNodeType(1234, &type), VESK_E_INVALID_DEVICE);
}

// Values keep the spelling they were set with, "gpc" beside "GPC". A missing value and an unknown
// property name give the same error.
TEST_F(Devices, PropertiesAndTheirHooks) {
  BuildTopology();
  EXPECT_EQ(Property(4, "CoreGroup"), "gpc");
  EXPECT_EQ(Property(8, "CoreGroup"), "TALV");
  Property(7, "CoreGroup", VESK_E_INVALID_PARAMETER);
  Property(9, "Colour", VESK_E_INVALID_PARAMETER);
  // A value of 128 characters or more fills the whole buffer without a terminator.
  VeskSim_SetDeviceProperty(9, "Name", std::string(130, 'n').c_str());
  EXPECT_EQ(Property(9, "Name"), std::string(128, 'n'));

  VeskSim_Rule unreadable;
  VeskSim_InitRule(&unreadable, VESK_SERVICE_DEVICE, 17);
  // Both conditions must hold for the rule to apply: the group name of thread 4, readable above,
  // now fails, while its "Name" still answers.
  unreadable.match = VESKSIM_MATCH_DEVICE | VESKSIM_MATCH_TEXT;
  unreadable.deviceId = 4;
  std::snprintf(unreadable.text, sizeof unreadable.text, "CoreGroup");
  unreadable.action = VESKSIM_ACTION_FAIL;
  unreadable.error = VESK_E_INVALID_PARAMETER;
  VeskSim_AddRule(&unreadable);
  Property(4, "CoreGroup", VESK_E_INVALID_PARAMETER);
  EXPECT_EQ(Property(4, "Name"), "T4");
}

TEST_F(Devices, InterfacePorts) {
  BuildTopology();
  const uint32_t types[1] = {VESK_NodeType_InterfacePort};
  uint32_t count = 0;
  ASSERT_EQ(device->GetNumDeviceIdsOfTypes(5, 1, types, &count), 0u);
  ASSERT_EQ(count, 2u);
  uint32_t ids[2] = {};
  ASSERT_EQ(device->GetDeviceIdsOfTypes(5, 1, types, 2, ids), 0u);
  EXPECT_EQ(ids[0], 70u);
  EXPECT_EQ(ids[1], 71u);
  EXPECT_EQ(Property(71, "Name"), "JTAG-1");
}

// An empty target is no error. The count is overwritten with 0, but the request for one domain
// also succeeds and leaves the variable as it was, so a caller can't take success as proof of an
// id.
TEST_F(Devices, NoDomainsAtAll) {
  VeskSim_ClearTopology();
  uint32_t count = 9;
  ASSERT_EQ(device->GetNumTargetDomainDeviceIds(&count), 0u);
  EXPECT_EQ(count, 0u);
  uint32_t domain = 0xFFFFFFFF;
  ASSERT_EQ(device->GetTargetDomainDeviceIds(1, &domain), 0u);
  EXPECT_EQ(domain, 0xFFFFFFFFu);
}

}  // namespace
