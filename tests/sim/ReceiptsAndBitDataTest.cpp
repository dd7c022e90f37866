/*
 * Covers the lifetime of the two kinds of object a client has to release: bit data records and
 * operation receipts. The fixture connects and fetches three service tables; the tests then create
 * objects, read or destroy them, and compare the library's live counts. Rules added beforehand
 * make chosen calls fail or return altered output, and deferred completion keeps a receipt pending
 * so that waiting can be observed from a second thread.
 */
#include <atomic>
#include <cstring>
#include <thread>

#include "tests/sim/SimTestFixture.h"

namespace {

class ReceiptsAndBitData : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
    bits = Fetch<Service_BitData>(VESK_SERVICE_BITDATA);
    receipts = Fetch<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
    registers = Fetch<Service_Register>(VESK_SERVICE_REGISTER);
  }

  // The caller owns the returned receipt and has to destroy it.
  VESK_RECEIPT ReadRip() {
    VESK_RECEIPT receipt = 0;
    EXPECT_EQ(registers->ReadRegister(1, "rip", &receipt), 0u);
    return receipt;
  }

  const Service_BitData* bits = nullptr;
  const Service_OperationReceipt* receipts = nullptr;
  const Service_Register* registers = nullptr;
};

TEST_F(ReceiptsAndBitData, BitDataLifecycleAndCounts) {
  VESK_BitData one{16, 0, 0};
  EXPECT_EQ(bits->Create(&one, 64, 0x1122334455667788ull), 0u);
  EXPECT_NE(one.object, 0u);
  const uint8_t raw[3] = {1, 2, 3};
  VESK_BitData two{16, 0, 0};
  EXPECT_EQ(bits->CreateFromRawBits(&two, 24, raw, 3), 0u);
  EXPECT_EQ(VeskSim_LiveBitData(), 2u);

  EXPECT_EQ(bits->Destroy(&one), 0u);
  EXPECT_EQ(VeskSim_LiveBitData(), 1u);
  // Destroying a record that names no object is a no-op, as after a failed create.
  VESK_BitData empty{16, 0, 0};
  EXPECT_EQ(bits->Destroy(&empty), 0u);
  // The copy keeps the object number, so the Destroy below names an object already released, which
  // is an error, unlike the empty record above.
  VESK_BitData stale = two;
  EXPECT_EQ(bits->DestroyManyBitData(&two, 1), 0u);
  EXPECT_EQ(bits->Destroy(&stale), VESK_E_INVALID_PARAMETER);
  EXPECT_EQ(VeskSim_LiveBitData(), 0u);
}

TEST_F(ReceiptsAndBitData, CreateChecksItsArguments) {
  VESK_BitData record{16, 0, 0};
  const uint8_t raw[4] = {};
  // 33 bits need five bytes and only four are given; the next call asks for more than the 64 bits
  // its integer argument can hold.
  EXPECT_EQ(bits->CreateFromRawBits(&record, 33, raw, 4), VESK_E_INVALID_PARAMETER);
  EXPECT_EQ(bits->Create(&record, 65, 0), VESK_E_INVALID_PARAMETER);
  VESK_BitData wrongSize{12, 0, 0};
  EXPECT_EQ(bits->Create(&wrongSize, 64, 0), VESK_E_INVALID_PARAMETER);
  VESK_BitData array[3];
  // Filled with junk so that the zero object numbers below can only come from InitBitDataArray.
  std::memset(array, 0xAB, sizeof array);
  EXPECT_EQ(bits->InitBitDataArray(array, 3, 8), VESK_E_INVALID_PARAMETER);
  EXPECT_EQ(bits->InitBitDataArray(array, 3, 16), 0u);
  for (const auto& r : array) {
    EXPECT_EQ(r.size, 16u);
    EXPECT_EQ(r.object, 0u);
  }
  EXPECT_EQ(VeskSim_LiveBitData(), 0u);
}

TEST_F(ReceiptsAndBitData, ValuesAreTruncatedToTheGetterWidth) {
  VeskSim_SetRegister(1, "rax", 0x1122334455667788ull);
  VESK_RECEIPT receipt = 0;
  ASSERT_EQ(registers->ReadRegister(1, "rax", &receipt), 0u);
  uint64_t v64 = 0;
  uint32_t v32 = 0;
  uint16_t v16 = 0;
  uint8_t v8 = 0;
  EXPECT_EQ(receipts->GetValueAsUInt64(receipt, &v64), 0u);
  EXPECT_EQ(receipts->GetValueAsUInt32(receipt, &v32), 0u);
  EXPECT_EQ(receipts->GetValueAsUInt16(receipt, &v16), 0u);
  EXPECT_EQ(receipts->GetValueAsUInt8(receipt, &v8), 0u);
  EXPECT_EQ(v64, 0x1122334455667788ull);
  EXPECT_EQ(v32, 0x55667788u);
  EXPECT_EQ(v16, 0x7788u);
  EXPECT_EQ(v8, 0x88u);
  uint8_t bytes[16] = {};
  uint32_t n = 0;
  EXPECT_EQ(receipts->GetValueAsRawBytes(receipt, bytes, 4, &n), 0u);
  EXPECT_EQ(n, 4u);
  // The lowest byte of the register comes first.
  EXPECT_EQ(bytes[0], 0x88u);
  EXPECT_EQ(receipts->GetValueAsRawBytes(receipt, bytes, 16, &n), 0u);
  // The buffer has room for 16 bytes, but the count reports the 8 that the register holds.
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(VeskSim_LiveReceipts(), 1u);
  EXPECT_EQ(receipts->Destroy(receipt), 0u);
  // A destroyed receipt is refused both by a second Destroy and by the getters.
  EXPECT_EQ(receipts->Destroy(receipt), VESK_E_INVALID_PARAMETER);
  uint64_t value = 0;
  EXPECT_EQ(receipts->GetValueAsUInt64(receipt, &value), VESK_E_INVALID_PARAMETER);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
}

TEST_F(ReceiptsAndBitData, ShortRawReadHook) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_OPERATIONRECEIPT, 12);
  rule.action = VESKSIM_ACTION_SET_OUTPUT;
  // The rule replaces the reported byte count: the call still succeeds and asks for 8 bytes, yet n
  // comes back as 3.
  rule.value = 3;
  VeskSim_AddRule(&rule);
  const VESK_RECEIPT receipt = ReadRip();
  uint8_t bytes[8] = {};
  uint32_t n = 0;
  EXPECT_EQ(receipts->GetValueAsRawBytes(receipt, bytes, 8, &n), 0u);
  EXPECT_EQ(n, 3u);
  receipts->Destroy(receipt);
}

TEST_F(ReceiptsAndBitData, DestroyManyAndHandlesAreNeverReused) {
  VESK_RECEIPT tokens[2] = {ReadRip(), ReadRip()};
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_EQ(receipts->DestroyMany(tokens, 2), 0u);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
  EXPECT_EQ(receipts->DestroyMany(tokens, 2), VESK_E_INVALID_PARAMETER);

  // The reset also disconnects, hence the new Connect. Receipt numbers carry on across it, so a
  // handle kept from before cannot match a new one.
  VeskSim_Reset();
  Connect();
  const VESK_RECEIPT after = ReadRip();
  EXPECT_GT(after, tokens[1]);
  receipts->Destroy(after);
}

TEST_F(ReceiptsAndBitData, DestroyAndCreateFailuresByRule) {
  VeskSim_FailOnce(VESK_SERVICE_OPERATIONRECEIPT, 1, VESK_E_TIMEOUT, "destroy failed");
  const VESK_RECEIPT receipt = ReadRip();
  EXPECT_EQ(receipts->Destroy(receipt), VESK_E_TIMEOUT);
  EXPECT_STREQ(VESK_GetLastErrorMessage(VESK_E_TIMEOUT), "destroy failed");
  // The failed Destroy left the receipt alive, so it can and must be destroyed again.
  EXPECT_EQ(receipts->Destroy(receipt), 0u);

  VeskSim_Rule nth;
  VeskSim_InitRule(&nth, VESK_SERVICE_BITDATA, 2);
  nth.match = VESKSIM_MATCH_NTH;
  // Counts matching calls from one: of the three creates below only the second fails.
  nth.nth = 2;
  nth.action = VESKSIM_ACTION_FAIL;
  nth.error = VESK_E_INVALID_PARAMETER;
  const uint32_t id = VeskSim_AddRule(&nth);
  VESK_BitData a{16, 0, 0}, b{16, 0, 0}, c{16, 0, 0};
  EXPECT_EQ(bits->Create(&a, 64, 1), 0u);
  EXPECT_EQ(bits->Create(&b, 64, 2), VESK_E_INVALID_PARAMETER);
  EXPECT_EQ(b.object, 0u);
  EXPECT_EQ(bits->Create(&c, 64, 3), 0u);
  // Hits count the times the rule fired, not the three calls it looked at.
  EXPECT_EQ(VeskSim_RuleHits(id), 1u);
  bits->Destroy(&a);
  bits->Destroy(&c);
}

TEST_F(ReceiptsAndBitData, DeferredCompletionHoldsFlushUntilCompleted) {
  // With 0 as the second argument the receipt stays pending until VeskSim_CompleteReceipts is
  // called.
  VeskSim_SetDeferredCompletion(1, 0);
  const VESK_RECEIPT receipt = ReadRip();
  std::atomic<bool> flushed{false};
  // Flush blocks while the receipt is pending, so it needs its own thread.
  std::thread waiter([&] {
    EXPECT_EQ(receipts->Flush(receipt), 0u);
    flushed = true;
  });
  // Without this wait the check below could pass merely because the thread had not yet reached
  // Flush.
  ASSERT_EQ(VeskSim_WaitForReceiptWaiters(1, 2000), 1u);
  EXPECT_FALSE(flushed);
  VeskSim_CompleteReceipts();
  waiter.join();
  EXPECT_TRUE(flushed);
  uint64_t rip = 0;
  EXPECT_EQ(receipts->GetValueAsUInt64(receipt, &rip), 0u);
  EXPECT_EQ(rip, VESKSIM_DEFAULT_RIP);
  receipts->Destroy(receipt);
}

TEST_F(ReceiptsAndBitData, DeferredCompletionWithAutomaticEnd) {
  // A nonzero second argument lets the receipt complete without help, so the getter can be called
  // on this thread with nobody to release it.
  VeskSim_SetDeferredCompletion(1, 20);
  const VESK_RECEIPT receipt = ReadRip();
  uint64_t rip = 0;
  EXPECT_EQ(receipts->GetValueAsUInt64(receipt, &rip), 0u);
  EXPECT_EQ(rip, VESKSIM_DEFAULT_RIP);
  receipts->Destroy(receipt);
}

TEST_F(ReceiptsAndBitData, ResetReleasesAWaiterWithAnError) {
  VeskSim_SetDeferredCompletion(1, 0);
  const VESK_RECEIPT receipt = ReadRip();
  std::thread waiter([&] { EXPECT_EQ(receipts->Flush(receipt), VESK_E_INVALID_PARAMETER); });
  ASSERT_EQ(VeskSim_WaitForReceiptWaiters(1, 2000), 1u);
  // The reset itself has to wake the blocked Flush, or the join would never return. The receipt
  // does not outlive it, so there is no Destroy.
  VeskSim_Reset();
  waiter.join();
}

}  // namespace
