/*
 * Runs three static operations (execution mode, debug notification and address translation) on six
 * threads at once and counts the rounds with a wrong answer. Each thread works on its own fake
 * target, prepared before the first thread starts, and the counter is read only after the threads
 * have been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/CKOLTDefault.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/FakeKOLT.h"
#include "tests/support/PageTableBuilder.h"

namespace {

// The state trackers run the static x86 operations on one worker per hardware thread at the
// same time, with the log open: they must share nothing but the log.
TEST(StaticX86ConcurrencyTest, WorkersRunTheStaticOperationsSideBySide) {
  constexpr int kWorkers = 6;
  constexpr int kRounds = 150;
  KoltLogCapture log;

  std::vector<std::unique_ptr<FakeKOLT>> targets;
  for (int i = 0; i < kWorkers; ++i) {
    auto target = std::make_unique<FakeKOLT>();
    // Together with EFER below this describes 64-bit code with paging: bits 0 and 31 of CR0, the
    // PAE bit of CR4, the enable and active bits in EFER 0x500, and bit 13 of the CS access
    // rights.
    target->SetRegisters({{KOLT_REG_CR0, 0x80000011},
                          {KOLT_REG_CR4, 0x20},
                          {KOLT_REG_CS, 0x10},
                          {KOLT_REG_CS_AR, 1u << 13}});
    target->SetMsr(0xC0000080, 0x500);
    target->linear.Write(0x1000, {0xF1, 0xEB, 0x03, 0xDE, 0xAD, 0x00, 0x90, 0x90});
    PageTableBuilder tables(target->physical, PagingMode::FourLevel);
    tables.Map4K(0x7000, 0x9000);
    target->SetRegister(KOLT_REG_CR3, tables.Cr3());
    targets.push_back(std::move(target));
  }

  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      FakeKOLT& target = *targets[i];
      // Half the workers run a type whose instruction pointer is adjusted.
      const uint32_t type = i % 2 == 0 ? 73 : 31;
      for (int round = 0; round < kRounds; ++round) {
        uint32_t mode = 0;
        CKOLTDefault::GetCpuExecutionMode(&mode, target.Reader(), target.ExtendedReader());
        s_KOLTaddr pc{};
        pc.kind = KOLT_ADDR_SEGMENT_OFFSET;
        pc.segment = 0x10;
        // The adjusted type starts one byte past the stub. The record is built anew in each round,
        // so it says 0x1001 again even after the target's instruction pointer was moved back.
        pc.offset = type == 31 ? 0x1001 : 0x1000;
        uint32_t found = 0;
        CKOLTDefault::CheckForDebugNotification(pc, &found, type, target.Reader(), target.Writer(),
                                                target.ExtendedReader(), target.MemReader());
        uint64_t physical = 0;
        CKOLTDefault::CalculatePhysAddrFromLinAddr(0x7123, &physical, target.Reader(),
                                                   target.ExtendedReader(), target.MemReader());
        // 0x7123 lies in the page mapped to 0x9000, and its page offset 0x123 gives 0x9123.
        if (mode != EXECUTION_MODE_64BIT || found != KOLT_OK || physical != 0x9123) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
