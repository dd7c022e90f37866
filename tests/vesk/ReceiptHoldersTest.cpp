#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/vesk/FakeVeskTables.h"
#include "vesk/BitDataBatch.h"
#include "vesk/BitDataWrapper.h"
#include "vesk/ReceiptBatch.h"
#include "vesk/ReceiptWrapper.h"

namespace {

using exdivesk::test::FakeTablesApi;
using exdivesk::test::FakeVeskTables;
using Slot = FakeVeskTables::Slot;

class Holders : public ::testing::Test {
 protected:
  void SetUp() override { fake.Reset(); }
  void TearDown() override { fake.Reset(); }

  // What the library writes for an operation that hands out a receipt.
  static void StartOperation(std::uint64_t* handle, std::uint64_t receipt) { *handle = receipt; }

  static std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }

  FakeVeskTables& fake = FakeVeskTables::Instance();
  std::shared_ptr<KOLTVESK::OperationReceipt> receipts =
      std::make_shared<KOLTVESK::OperationReceipt>(std::make_shared<FakeTablesApi>());
  std::shared_ptr<KOLTVESK::BitDataService> bitData =
      std::make_shared<KOLTVESK::BitDataService>(std::make_shared<FakeTablesApi>());
};

TEST_F(Holders, ReceiptWithoutAHandleMakesNoLibraryCall) {
  { KOLTVESK::ReceiptWrapper rcpt(receipts); }
  EXPECT_EQ(fake.Calls(FakeVeskTables::kReceiptDestroy), 0);
}

TEST_F(Holders, ReceiptIsDestroyedOnceOnEveryWayOut) {
  {
    KOLTVESK::ReceiptWrapper rcpt(receipts);
    StartOperation(&rcpt.Handle, 0x1001);
    receipts->Flush(rcpt.Handle);
  }
  fake.FailAlways(FakeVeskTables::kReceiptValue32, VESK_E_DEVICE_RUNNING);
  try {
    KOLTVESK::ReceiptWrapper rcpt(receipts);
    StartOperation(&rcpt.Handle, 0x1002);
    std::uint32_t value = 0;
    receipts->GetValueAsUInt32(rcpt.Handle, &value);
    FAIL() << "the value read must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 36u);
  }
  EXPECT_EQ(fake.destroyed, (std::vector<std::uint64_t>{0x1001, 0x1002}));
}

TEST_F(Holders, FailedDestroyIsLoggedOnceAndStaysInsideTheDestructor) {
  KoltLogCapture log;
  fake.FailAlways(FakeVeskTables::kReceiptDestroy, VESK_E_INVALID_PARAMETER);
  fake.FailAlways(FakeVeskTables::kBitDestroy, VESK_E_INVALID_PARAMETER);

  EXPECT_NO_THROW({
    KOLTVESK::ReceiptWrapper rcpt(receipts);
    StartOperation(&rcpt.Handle, 0x1003);
  });
  EXPECT_NO_THROW({ KOLTVESK::BitDataWrapper value(bitData); });

  const std::string text = std::string("OUTERMOST EXCEPTION CAUGHT: ") +
                           "A parameter to the target access module was invalid";
  const std::string all = Joined(log.Lines());
  for (const char* holder : {"KOLTVESK::ReceiptWrapper::~ReceiptWrapper ",
                             "KOLTVESK::BitDataWrapper::~BitDataWrapper "}) {
    SCOPED_TRACE(holder);
    int lines = 0;
    for (const std::string& line : log.Lines()) {
      if (line.find(holder) != std::string::npos) {
        ++lines;
        EXPECT_NE(line.find(": " + text), std::string::npos) << line;
      }
    }
    EXPECT_EQ(lines, 1) << all;
  }
}

TEST_F(Holders, ForeignExceptionOfADestroyIsLoggedBetweenBannersAndSwallowed) {
  KoltLogCapture log;
  auto api = std::make_shared<FakeTablesApi>();
  api->ThrowFromMessage();
  auto throwingReceipts = std::make_shared<KOLTVESK::OperationReceipt>(api);
  fake.FailAlways(FakeVeskTables::kReceiptDestroy, VESK_E_INVALID_PARAMETER);

  EXPECT_NO_THROW({
    KOLTVESK::ReceiptWrapper rcpt(throwingReceipts);
    StartOperation(&rcpt.Handle, 0x1004);
  });

  std::vector<std::string> texts;
  for (const std::string& line : log.Lines()) {
    const std::string holder = "KOLTVESK::ReceiptWrapper::~ReceiptWrapper ";
    const std::size_t at = line.find(holder);
    if (at == std::string::npos) continue;
    const std::size_t colon = line.find(": ", at);
    texts.push_back(line.substr(colon + 2));
  }
  const std::string banner =
      "VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-"
      "VERYBAD";
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                banner, "ERROR: an unexpected C++ exception was caught! returning KOLT_FAILED ",
                banner}));
}

TEST_F(Holders, BitDataIsDestroyedEvenWhenItsCreateFailed) {
  fake.FailAlways(FakeVeskTables::kBitCreate, VESK_E_INVALID_PARAMETER);
  const VESK_BitData* record = nullptr;
  try {
    KOLTVESK::BitDataWrapper value(bitData);
    record = &value.Value;
    EXPECT_EQ(value.Value.size, 16u);
    EXPECT_EQ(value.Value.magic, 0u);
    EXPECT_EQ(value.Value.object, 0u);
    bitData->Create(&value.Value, 64, 0x1234);
    FAIL() << "the create call must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 1u);
  }
  EXPECT_EQ(fake.destroyedBitData, (std::vector<const VESK_BitData*>{record}));
}

// A read batch of three items; the table gives the reads that fail and their errors.
struct ReadBatchCase {
  const char* name;
  std::vector<std::pair<int, std::uint32_t>> failedReads;  // nth read (from 1), error
  std::vector<std::uint64_t> expectedValues;
  std::uint32_t expectedCode;  // 0: no exception
};

class ReadBatches : public Holders, public ::testing::WithParamInterface<ReadBatchCase> {};

TEST_P(ReadBatches, AppendEveryValueDestroyAllTokensInOneCallThenThrowTheLastFailure) {
  const ReadBatchCase& c = GetParam();
  fake.values = {{0x2001, 11}, {0x2002, 22}, {0x2003, 33}};
  for (const auto& [nth, error] : c.failedReads) {
    fake.FailCall(FakeVeskTables::kReceiptValue64, error, nth);
  }

  std::vector<std::uint64_t> values = {99};  // the batch appends after what is there
  std::uint32_t thrown = 0;
  try {
    KOLTVESK::ReceiptBatch batch(receipts, 3);
    std::uint64_t* tokens = batch.Tokens();
    tokens[0] = 0x2001;
    tokens[1] = 0x2002;
    tokens[2] = 0x2003;
    batch.ReadValuesAsUInt64(values);
  } catch (const KOLTStdException& failure) {
    thrown = failure.Code();
    EXPECT_EQ(failure.Detail(), "");
  }

  std::vector<std::uint64_t> expected = {99};
  expected.insert(expected.end(), c.expectedValues.begin(), c.expectedValues.end());
  EXPECT_EQ(values, expected);
  EXPECT_EQ(thrown, c.expectedCode);
  EXPECT_EQ(fake.destroyedMany,
            (std::vector<std::vector<std::uint64_t>>{{0x2001, 0x2002, 0x2003}}));
  EXPECT_EQ(fake.Calls(FakeVeskTables::kReceiptDestroy), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ThreeItems, ReadBatches,
    ::testing::Values(
        ReadBatchCase{"AllRead", {}, {11, 22, 33}, 0},
        ReadBatchCase{"SecondFails", {{2, VESK_E_REGISTER_NOT_SUPPORTED}}, {11, 0, 33}, 52},
        ReadBatchCase{"SecondAndThirdFail",
                      {{2, VESK_E_REGISTER_NOT_SUPPORTED}, {3, VESK_E_DEVICE_RUNNING}},
                      {11, 0, 0},
                      36},
        ReadBatchCase{"FirstFailsLastReadsFine", {{1, VESK_E_TIMEOUT}}, {0, 22, 33}, 33}),
    [](const ::testing::TestParamInfo<ReadBatchCase>& row) { return row.param.name; });

TEST_F(Holders, RefusedBatchDestroysOnlyTheTokensTheLibraryWrote) {
  { KOLTVESK::ReceiptBatch nothingWritten(receipts, 3); }
  EXPECT_TRUE(fake.destroyedMany.empty());

  {
    KOLTVESK::ReceiptBatch partlyWritten(receipts, 3);
    partlyWritten.Tokens()[1] = 0x3002;
  }
  EXPECT_EQ(fake.destroyedMany, (std::vector<std::vector<std::uint64_t>>{{0x3002}}));
}

TEST_F(Holders, BatchLeftByAForeignExceptionStillDestroysItsTokens) {
  try {
    KOLTVESK::ReceiptBatch batch(receipts, 2);
    batch.Tokens()[0] = 0x4001;
    batch.Tokens()[1] = 0x4002;
    throw std::runtime_error("out of memory while collecting");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(fake.destroyedMany, (std::vector<std::vector<std::uint64_t>>{{0x4001, 0x4002}}));
}

TEST_F(Holders, WriteBatchRecordsAreDestroyedOnceOnceTheyArePrepared) {
  fake.FailCall(FakeVeskTables::kBitCreate, VESK_E_INVALID_PARAMETER, 2);
  try {
    KOLTVESK::BitDataBatch values(bitData, 3);
    values.Prepare();
    for (std::uint32_t i = 0; i < values.Count(); ++i) {
      EXPECT_EQ(values.Records()[i].size, 16u);
      values.Create(i, 64, 0x100 + i);
    }
    FAIL() << "the second create must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 1u);
  }
  EXPECT_EQ(fake.destroyedManyBitDataCounts, (std::vector<std::uint32_t>{3}));

  fake.Reset();
  fake.FailAlways(FakeVeskTables::kBitInitArray, VESK_E_INVALID_PARAMETER);
  try {
    KOLTVESK::BitDataBatch values(bitData, 3);
    values.Prepare();
    FAIL() << "a refused preparation must throw";
  } catch (const KOLTStdException&) {
  }
  EXPECT_TRUE(fake.destroyedManyBitDataCounts.empty());
}

}  // namespace
