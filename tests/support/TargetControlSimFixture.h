// A target-control object over the simulated library: each test starts from the simulator's
// default target (four halted 64-bit threads in core group "GPC"), connects when it wants to,
// and lets the object's state trackers settle on a condition with a bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/CKOLT.h"
#include "tests/support/SimFixture.h"
#include "vesk/VESKKOLTSorvane.h"

namespace exdivesk::test {

// The slot number of a service-table entry, as the simulator's call log counts slots.
template <typename Table, typename Entry>
std::uint32_t SlotOf(Entry Table::*entry) {
  static const Table table{};
  const auto* base = reinterpret_cast<const char*>(&table);
  const auto* field = reinterpret_cast<const char*>(&(table.*entry));
  return static_cast<std::uint32_t>(static_cast<std::size_t>(field - base) / sizeof(void*));
}

class TargetControlSimFixture : public SimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Connects the object with the argument string; the block stays for the test to read.
  kolt_e_ret Connect(const char* arguments = "");
  // Connects and expects success.
  void ConnectOrFail(const char* arguments = "");
  // Connects to halted threads and waits until every thread's tracker has started and answers
  // that its thread is halted (a tracker whose worker is still starting counts as busy). Leaves
  // the first thread current and the caches empty.
  void ConnectToHaltedThreads();

  // Polls the condition until it holds or the bound passes; true when it held.
  static bool WaitUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds bound = std::chrono::seconds(5));
  // Waits until the simulator has delivered every queued event and the status reports a run
  // state other than "requested"; returns that status.
  kolt_s_state SettledStatus();
  // A status read without acknowledging anything.
  kolt_s_state ReadStatus();

  static s_KOLTaddr Linear(std::uint64_t offset);
  static s_KOLTaddr Physical(std::uint64_t offset);
  static s_KOLTaddr Port(std::uint32_t port);

  // Calls of one library slot since the last clear of the call log.
  static std::uint64_t CountOf(std::uint32_t service, std::uint32_t slot);

  std::shared_ptr<KOLTVESK::VESKKOLTSorvane> target;
  kolt_s_con block = {};
};

}  // namespace exdivesk::test
