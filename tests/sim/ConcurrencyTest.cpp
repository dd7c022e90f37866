/*
 * Calls the simulated library from several threads at once and checks that it neither deadlocks
 * nor loses receipts, and that a held or slow call for one device leaves calls for another free to
 * finish. Load comes from caller threads and from event callbacks that call back into the library;
 * gates and delay rules hold up chosen devices. The caller threads are joined before final counts
 * are read, because calls still under way would change them.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "tests/sim/EventRecorder.h"
#include "tests/sim/SimTestFixture.h"

namespace {

class Concurrency : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
  }
};

// A subscriber that reads a register of the event's thread from inside the callback.
std::atomic<int> callbackReads{0};
// Runs on the simulator's delivery threads, possibly on two at a time, hence the atomic counter. A
// successful read hands out a receipt that must be destroyed here, or the test's final count of
// live receipts would not be 0. Only successful reads are counted, so the test asks for more than
// zero and not for an exact number.
void ReadingCallback(const VESK_RunControlEvent* event, VESK_UINT64) {
  if (event == nullptr) return;
  void* registers = nullptr;
  void* receipts = nullptr;
  VESK_GetService(VESK_SERVICE_REGISTER, &registers);
  VESK_GetService(VESK_SERVICE_OPERATIONRECEIPT, &receipts);
  VESK_RECEIPT receipt = 0;
  if (static_cast<const Service_Register*>(registers)->ReadRegister(event->did, "rip", &receipt) ==
      0) {
    static_cast<const Service_OperationReceipt*>(receipts)->Destroy(receipt);
    ++callbackReads;
  }
}

// Four callers each drive a device of their own through 150 rounds of read, run, halt and read,
// which makes up to 4 × 150 × 4 = 2400 receipts besides those of the callbacks.
TEST_F(Concurrency, CallersOnManyThreadsWithCallbacksCallingBackIn) {
  callbackReads = 0;
  VeskSim_SetEventThreads(2, 1);
  void* table = nullptr;
  ASSERT_EQ(VESK_GetService(VESK_SERVICE_EVENT, &table), 0u);
  const auto* events = static_cast<const Service_Event*>(table);
  ASSERT_EQ(events->SubscribeRunControlEvents(&ReadingCallback, 1), 0u);
  constexpr int kIterations = 150;
  std::vector<std::thread> callers;
  for (uint32_t did = 1; did <= 4; ++did) {
    callers.emplace_back([did] {
      void* t = nullptr;
      VESK_GetService(VESK_SERVICE_RUNCONTROL, &t);
      const auto* run = static_cast<const Service_RunControl*>(t);
      VESK_GetService(VESK_SERVICE_MEMORY, &t);
      const auto* memory = static_cast<const Service_Memory*>(t);
      VESK_GetService(VESK_SERVICE_OPERATIONRECEIPT, &t);
      const auto* receipts = static_cast<const Service_OperationReceipt*>(t);
      const VESK_Address code{24, 0, 0, VESKSIM_DEFAULT_RIP, VESK_ADDRESS_LINEAR, 0};
      for (int i = 0; i < kIterations; ++i) {
        VESK_RECEIPT r = 0;
        // A receipt exists only when the call returned 0; after a failure r may still hold the one
        // destroyed before, so it must not be destroyed again.
        if (memory->ReadMemoryWithAccessWidth(did, &code, 4, 4, &r) == 0) receipts->Destroy(r);
        if (run->Go(did, &r) == 0) receipts->Destroy(r);
        if (run->Halt(did, &r) == 0) receipts->Destroy(r);
        if (memory->ReadMemoryWithAccessWidth(did, &code, 4, 4, &r) == 0) {
          receipts->Flush(r);
          receipts->Destroy(r);
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // Waiting comes after the joins, when no caller can cause new events, and before the
  // unsubscription, so that the callbacks have finished and their receipts are gone when the
  // counts are read.
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(10000), 1u);
  ASSERT_EQ(events->UnsubscribeRunControlEvents(&ReadingCallback), 0u);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
  EXPECT_GT(callbackReads.load(), 0);
  // Every call was logged with a result.
  for (const auto& call : Calls()) EXPECT_NE(call.result, VESKSIM_RESULT_PENDING);
}

TEST_F(Concurrency, AGatedDeviceBlocksItsCallsUntilReleased) {
  void* table = nullptr;
  VESK_GetService(VESK_SERVICE_RUNCONTROL, &table);
  const auto* run = static_cast<const Service_RunControl*>(table);
  const uint32_t gate = VeskSim_GateDevice(3);
  std::atomic<bool> done{false};
  std::thread blocked([&] {
    int32_t status = -1;
    EXPECT_EQ(run->GetRunStatus(3, &status), 0u);
    EXPECT_EQ(status, VESK_RUNSTATUS_HALTED);
    done = true;
  });
  // Without this wait the check that done is still false would prove nothing, since the thread
  // might not have made its call yet.
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 2000), 1u);
  // Other devices are not held up, and the gate holds no lock of the library.
  int32_t status = -1;
  EXPECT_EQ(run->GetRunStatus(1, &status), 0u);
  EXPECT_FALSE(done);
  EXPECT_EQ(VeskSim_BlockedCount(gate), 1u);
  // The release has to come before the join, which would otherwise wait for a call that stays
  // blocked.
  VeskSim_ReleaseRule(gate);
  blocked.join();
  EXPECT_TRUE(done);
  // Released for good: later calls pass.
  EXPECT_EQ(run->GetRunStatus(3, &status), 0u);
}

// The rule applies to device 2 alone, so the call for device 1 passes without touching it and the
// hit count ends at 1, not 2. The count is read after the join, when the delayed call is certainly
// over.
TEST_F(Concurrency, DelaysDoNotHoldTheLibrary) {
  void* table = nullptr;
  VESK_GetService(VESK_SERVICE_RUNCONTROL, &table);
  const auto* run = static_cast<const Service_RunControl*>(table);
  VeskSim_Rule slow;
  VeskSim_InitRule(&slow, VESK_SERVICE_RUNCONTROL, 4);
  slow.match = VESKSIM_MATCH_DEVICE;
  slow.deviceId = 2;
  slow.action = VESKSIM_ACTION_DELAY;
  slow.delayMs = 30;
  const uint32_t id = VeskSim_AddRule(&slow);
  std::thread slowCaller([&] {
    int32_t status = -1;
    EXPECT_EQ(run->GetRunStatus(2, &status), 0u);
  });
  int32_t status = -1;
  EXPECT_EQ(run->GetRunStatus(1, &status), 0u);
  slowCaller.join();
  EXPECT_EQ(VeskSim_RuleHits(id), 1u);
}

}  // namespace
