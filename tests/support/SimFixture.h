#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/VeskSimControl.h"
#include "vesk/IVESKApi.h"

namespace exdivesk::test {

// Every test over the simulated library starts from its default target, disconnected, with an
// empty call log and no rules, and ends by checking that it left no receipt and no bit-data
// object alive; then the simulator is reset again.
class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Connects the library as the back end does (client name, then the finishing call).
  static void ConnectLibrary();

  // The call log since the last reset or clear, and the calls of one site.
  static std::vector<VeskSim_Call> Calls();
  static std::vector<VeskSim_Call> CallsOf(std::uint32_t service, std::uint32_t slot);

  // The entry object the product uses, over the simulator's entry functions.
  std::shared_ptr<IVESKApi> veskApi;
};

// The same, with the library connected before the test begins.
class ConnectedSimFixture : public SimFixture {
 protected:
  void SetUp() override;
};

}  // namespace exdivesk::test
