/*
 * Shared base for the simulator tests: it resets the library around each test and offers helpers
 * to connect, fetch service tables and read the call log. A reset drops the connection, so a test
 * that resets midway has to call Connect again.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/VeskSimControl.h"

// Every simulator test starts from a fresh library (default target, disconnected).
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { VeskSim_Reset(); }
  void TearDown() override { VeskSim_Reset(); }

  template <typename Table>
  static const Table* Fetch(uint32_t serviceId) {
    void* table = nullptr;
    EXPECT_EQ(VESK_GetService(serviceId, &table), 0u);
    return static_cast<const Table*>(table);
  }

  static void Connect() {
    ASSERT_EQ(VESK_ConnectSingleton("sim test", 0), 0u);
    ASSERT_EQ(VESK_FinishInitialization(), 0u);
  }

  static std::vector<VeskSim_Call> Calls() {
    std::vector<VeskSim_Call> calls;
    VeskSim_Call call;
    for (uint64_t i = 0; VeskSim_GetCall(i, &call); ++i) calls.push_back(call);
    return calls;
  }

  static VeskSim_Call LastCall() {
    // Zeroed, so an empty log gives a blank call.
    VeskSim_Call call{};
    const uint64_t n = VeskSim_CallCount();
    if (n > 0) VeskSim_GetCall(n - 1, &call);
    return call;
  }
};
