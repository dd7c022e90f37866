#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/vesk/FakeVeskApi.h"
#include "tests/vesk/FakeVeskTables.h"
#include "vesk/BitDataService.h"
#include "vesk/OperationReceipt.h"
#include "vesk/VESKServiceWrapper.h"

namespace {

using exdivesk::test::FakeVeskApi;

using exdivesk::test::FakeVeskTables;

class ServiceFrame : public ::testing::Test {
 protected:
  void SetUp() override { fake.Reset(); }
  void TearDown() override { fake.Reset(); }

  FakeVeskTables& fake = FakeVeskTables::Instance();
  std::shared_ptr<FakeVeskApi> api = std::make_shared<FakeVeskApi>(FakeVeskTables::ReceiptTable());
  KOLTVESK::OperationReceipt receipts{api};
};

constexpr const char* kReceiptFetcher =
    "KOLTVESK::VESKServiceWrapper<Service_OperationReceipt, KOLTVESK::OperationReceipt>::InnerPtr";
constexpr const char* kFetchCallText =
    ": VESK call failed: _veskApiAccess->GetService(_serviceid, (void**)(&_serviceptr))";

TEST_F(ServiceFrame, FetchesItsTableOnFirstUseAndKeepsIt) {
  receipts.Flush(7);
  receipts.Destroy(7);

  EXPECT_EQ(api->GetServiceCalls(), 1);
  EXPECT_EQ(api->LastServiceId(), 14u);
  EXPECT_EQ(fake.Calls(FakeVeskTables::kReceiptFlush), 1);
  EXPECT_EQ(fake.Calls(FakeVeskTables::kReceiptDestroy), 1);
}

TEST_F(ServiceFrame, RefusedFetchThrowsTheMappedCodeAndIsTriedAgainByTheNextCall) {
  KoltLogCapture log;
  api->Script(FakeVeskApi::Answer::kRefuse, VESK_E_INVALID_DEVICE);
  api->SetMessage("no such service");

  try {
    receipts.Destroy(7);
    FAIL() << "a refused table fetch must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 34u);
    EXPECT_EQ(failure.Detail(), "no such service");
  }
  EXPECT_EQ(api->LastMessageError(), VESK_E_INVALID_DEVICE);
  EXPECT_EQ(fake.Calls(FakeVeskTables::kReceiptDestroy), 0);

  receipts.Destroy(7);
  EXPECT_EQ(api->GetServiceCalls(), 2);
  EXPECT_EQ(fake.Calls(FakeVeskTables::kReceiptDestroy), 1);

  const std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  const std::string expected = std::string(kReceiptFetcher) + " ";
  EXPECT_NE(lines[0].find(expected), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(kFetchCallText), std::string::npos) << lines[0];
}

TEST_F(ServiceFrame, SuccessWithoutATableIsARefusalThatIsNeverCalledThrough) {
  KoltLogCapture log;
  api->Script(FakeVeskApi::Answer::kNullTable);

  try {
    receipts.Flush(7);
    FAIL() << "a success without a table must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 20u);
    EXPECT_EQ(failure.Detail(), "Received a null pointer when requesting the service: 14");
  }
  EXPECT_EQ(fake.Calls(FakeVeskTables::kReceiptFlush), 0);

  receipts.Flush(7);
  EXPECT_EQ(api->GetServiceCalls(), 2);
  EXPECT_EQ(fake.Calls(FakeVeskTables::kReceiptFlush), 1);

  const std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(kFetchCallText), std::string::npos) << lines[0];
}

TEST_F(ServiceFrame, RacingFirstCallsFetchTheTableOnce) {
  api->HoldFirstFetchForARival();
  constexpr int kThreads = 4;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      receipts.Flush(1);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(api->GetServiceCalls(), 1);
  EXPECT_EQ(fake.Calls(FakeVeskTables::kReceiptFlush), kThreads);
}

TEST_F(ServiceFrame, FailedCallCarriesTheMessageCopiedAtOnce) {
  fake.FailAlways(FakeVeskTables::kReceiptDestroy, VESK_E_CONNECTION);
  api->SetMessage("No usable probes available on USB");

  try {
    receipts.Destroy(7);
    FAIL() << "a failed call must throw";
  } catch (const KOLTStdException& failure) {
    api->ScribbleOverMessage();
    EXPECT_EQ(failure.Code(), 13u);
    EXPECT_EQ(failure.Detail(), "No usable probes available on USB");
  }
  EXPECT_EQ(api->LastMessageError(), VESK_E_CONNECTION);
}

TEST_F(ServiceFrame, FailedCallWithoutALibraryMessageHasAnEmptyDetail) {
  fake.FailAlways(FakeVeskTables::kReceiptFlush, VESK_E_INVALID_STATE);
  api->SetMessage(nullptr);

  try {
    receipts.Flush(7);
    FAIL() << "a failed call must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 54u);
    EXPECT_EQ(failure.Detail(), "");
  }
}

// Each method logs its own name and call text when the library refuses it.
struct CallTextCase {
  const char* method;
  const char* callText;
  std::function<void(KOLTVESK::OperationReceipt&, KOLTVESK::BitDataService&)> call;
};

TEST_F(ServiceFrame, EveryReceiptAndBitDataMethodLogsItsOwnCallWhenRefused) {
  VESK_UINT64 u64 = 0;
  VESK_UINT32 u32 = 0;
  VESK_UINT16 u16 = 0;
  VESK_UINT8 u8 = 0;
  VESK_UINT8 bytes[4] = {};
  VESK_BitData record{};
  const VESK_RECEIPT tokens[2] = {1, 2};
  const std::vector<CallTextCase> cases = {
      {"KOLTVESK::OperationReceipt::Destroy", "InnerPtr()->Destroy(receipt)",
       [&](auto& r, auto&) { r.Destroy(1); }},
      {"KOLTVESK::OperationReceipt::DestroyMany", "InnerPtr()->DestroyMany(tokens, numTokens)",
       [&](auto& r, auto&) { r.DestroyMany(tokens, 2); }},
      {"KOLTVESK::OperationReceipt::Flush", "InnerPtr()->Flush(receipt)",
       [&](auto& r, auto&) { r.Flush(1); }},
      {"KOLTVESK::OperationReceipt::GetValueAsUInt64", "InnerPtr()->GetValueAsUInt64(rcpt, value)",
       [&](auto& r, auto&) { r.GetValueAsUInt64(1, &u64); }},
      {"KOLTVESK::OperationReceipt::GetValueAsUInt32", "InnerPtr()->GetValueAsUInt32(rcpt, value)",
       [&](auto& r, auto&) { r.GetValueAsUInt32(1, &u32); }},
      {"KOLTVESK::OperationReceipt::GetValueAsUInt16", "InnerPtr()->GetValueAsUInt16(rcpt, value)",
       [&](auto& r, auto&) { r.GetValueAsUInt16(1, &u16); }},
      {"KOLTVESK::OperationReceipt::GetValueAsUInt8", "InnerPtr()->GetValueAsUInt8(rcpt, value)",
       [&](auto& r, auto&) { r.GetValueAsUInt8(1, &u8); }},
      {"KOLTVESK::OperationReceipt::GetValueAsRawBytes",
       "InnerPtr()->GetValueAsRawBytes(rcpt, bytes, maxByteCount, byteCount)",
       [&](auto& r, auto&) { r.GetValueAsRawBytes(1, bytes, 4, &u32); }},
      {"KOLTVESK::BitDataService::InitBitDataArray",
       "InnerPtr()->InitBitDataArray(bitData, numBitData, size)",
       [&](auto&, auto& b) { b.InitBitDataArray(&record, 1, 16); }},
      {"KOLTVESK::BitDataService::Create", "InnerPtr()->Create( bitData, bitSize, initialValue)",
       [&](auto&, auto& b) { b.Create(&record, 64, 5); }},
      {"KOLTVESK::BitDataService::CreateFromRawBits",
       "InnerPtr()->CreateFromRawBits(bitData, bitSize, values, numValues)",
       [&](auto&, auto& b) { b.CreateFromRawBits(&record, 32, bytes, 4); }},
      {"KOLTVESK::BitDataService::Destroy", "InnerPtr()->Destroy(bitData)",
       [&](auto&, auto& b) { b.Destroy(&record); }},
      {"KOLTVESK::BitDataService::DestroyManyBitData",
       "InnerPtr()->DestroyManyBitData(items, numItems)",
       [&](auto&, auto& b) { b.DestroyManyBitData(&record, 1); }},
  };

  KOLTVESK::BitDataService bitData(std::make_shared<FakeVeskApi>(FakeVeskTables::BitDataTable()));
  for (int slot = 0; slot < FakeVeskTables::kSlotCount; ++slot) {
    fake.FailAlways(static_cast<FakeVeskTables::Slot>(slot), VESK_E_INVALID_PARAMETER);
  }
  for (const CallTextCase& c : cases) {
    SCOPED_TRACE(c.method);
    KoltLogCapture log;
    EXPECT_THROW(c.call(receipts, bitData), KOLTStdException);
    const std::vector<std::string> lines = log.Lines();
    const std::string expected = std::string(": VESK call failed: ") + c.callText;
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(std::string(" ") + c.method + " ") != std::string::npos &&
             line.size() >= expected.size() &&
             line.compare(line.size() - expected.size(), expected.size(), expected) == 0;
    });
    EXPECT_NE(found, lines.end()) << "no call-failure line among " << lines.size() << " lines";
  }
}

}  // namespace
