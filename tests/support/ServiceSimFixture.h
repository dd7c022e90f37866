// Tests of the library services over the simulated library: the library connected, the shared
// receipt and bit-data services, and a list of scripted trackers that says which threads are
// halted (the simulated target's own threads stay halted unless a test runs one).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/KoltLogCapture.h"
#include "tests/support/ScriptedStateManager.h"
#include "tests/support/SimFixture.h"
#include "vesk/BitDataService.h"
#include "vesk/OperationReceipt.h"

namespace exdivesk::test {

class ServiceSimFixture : public ConnectedSimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Expects call to throw KOLTStdException with the code and detail.
  static void ExpectFailure(const std::function<void()>& call, std::uint32_t code,
                            const std::string& detail = "");
  // Expects call to fail with the code the library's error maps to, the library's message as
  // detail, and the one log line "VESK call failed: " + callText.
  void ExpectLibraryFailure(const std::function<void()>& call, std::uint32_t code,
                            const std::string& message, const std::string& callText);
  // Expects call to fail with the code before any library call.
  static void ExpectRefusedWithoutLibraryCall(const std::function<void()>& call, std::uint32_t code,
                                              const std::string& detail = "");

  // Expects call to make no library call (and not to throw).
  static void ExpectNoLibraryCall(const std::function<void()>& call);

  // The simulated target's state.
  static void WritePhysical(std::uint64_t address, const std::vector<std::uint8_t>& bytes);
  static std::vector<std::uint8_t> ReadPhysical(std::uint64_t address, std::uint32_t size);
  static void WritePort(std::uint32_t port, std::uint32_t value);
  static std::uint32_t ReadPort(std::uint32_t port);
  static void SetRegister(std::uint32_t did, const char* name, std::uint64_t value);
  static std::uint64_t GetRegister(std::uint32_t did, const char* name);
  // The domain's break conditions in the library's spelling, in its order.
  void SetBreakConditionNames(const std::vector<std::string>& names) const;
  static void SetBreakConditionEnabled(std::uint32_t did, const char* name, bool enabled);
  static std::uint32_t LiveBreakpoints(std::uint32_t did);

  // Two threads of the simulated target (both halted there): the list knows the first as
  // halted and the second as running; and a device the list does not know.
  const std::uint32_t haltedThread = 1;
  const std::uint32_t runningThread = 2;
  static constexpr std::uint32_t kUnknownDevice = 0x7777;
  const std::uint32_t targetDomain = VESKSIM_DEFAULT_DOMAIN;
  const std::uint32_t coreGroup = VESKSIM_DEFAULT_CORE_GROUP;

  std::shared_ptr<KOLTVESK::OperationReceipt> receipts;
  std::shared_ptr<KOLTVESK::BitDataService> bitData;
  std::unique_ptr<ScriptedThreads> threads;
  std::unique_ptr<KoltLogCapture> log;

  // The target-control log's lines since SetUp that contain the text.
  std::vector<std::string> LinesContaining(const std::string& text) const;
};

}  // namespace exdivesk::test
