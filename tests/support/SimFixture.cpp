/*
 * Resets the simulator before and after each test, so no rule, call or object carries over. The
 * connected variant also connects the library once the base setup is done.
 */
#include "tests/support/SimFixture.h"

#include "vesk/VESKApiAccessImpl.h"

namespace exdivesk::test {

void SimFixture::SetUp() {
  VeskSim_Reset();
  veskApi = std::make_shared<KOLTVESK::VESKApiAccessImpl>();
}

void SimFixture::TearDown() {
  // Releases the fixture's own reference before the live counts are read; the final reset must
  // follow those checks, or it could hide leftovers.
  veskApi.reset();
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u) << "receipts left alive";
  EXPECT_EQ(VeskSim_LiveBitData(), 0u) << "bit-data objects left alive";
  VeskSim_Reset();
}

void SimFixture::ConnectLibrary() {
  ASSERT_EQ(VESK_ConnectSingleton("test client", 0), 0u);
  ASSERT_EQ(VESK_FinishInitialization(), 0u);
}

std::vector<VeskSim_Call> SimFixture::Calls() {
  std::vector<VeskSim_Call> calls;
  VeskSim_Call call{};
  // The simulator returns 0 past the last logged call, which ends the loop.
  for (std::uint64_t i = 0; VeskSim_GetCall(i, &call) != 0; ++i) calls.push_back(call);
  return calls;
}

std::vector<VeskSim_Call> SimFixture::CallsOf(std::uint32_t service, std::uint32_t slot) {
  std::vector<VeskSim_Call> matching;
  for (const VeskSim_Call& call : Calls()) {
    if (call.service == service && call.slot == slot) matching.push_back(call);
  }
  return matching;
}

void ConnectedSimFixture::SetUp() {
  SimFixture::SetUp();
  ConnectLibrary();
}

}  // namespace exdivesk::test
