/*
 * Checks the objects that own receipts and bit data during a service call, and that give them back
 * when a scope ends normally or by an exception. The tests start operations through the library's
 * raw function tables, let a holder go out of scope, and count the destroy calls in the
 * simulator's log. Single holders destroy one object each, while batches release their objects in
 * one call. Forced failures show which errors leave as exceptions and which end as log lines
 * inside a destructor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/SimFixture.h"
#include "vesk/BitDataBatch.h"
#include "vesk/BitDataWrapper.h"
#include "vesk/ReceiptBatch.h"
#include "vesk/ReceiptWrapper.h"
#include "vesk/VESKApiAccessImpl.h"

namespace {

using exdivesk::test::ConnectedSimFixture;

// A service id and a slot number together name one library function to the simulator, both when a
// rule is set and when logged calls are counted.
constexpr std::uint32_t kReceiptService = VESK_SERVICE_OPERATIONRECEIPT;
constexpr std::uint32_t kReceiptDestroy = 1;
constexpr std::uint32_t kReceiptDestroyMany = 2;
constexpr std::uint32_t kReceiptValue64 = 8;
constexpr std::uint32_t kBitDataService = VESK_SERVICE_BITDATA;
constexpr std::uint32_t kBitCreate = 2;
constexpr std::uint32_t kBitDestroy = 6;
constexpr std::uint32_t kBitDestroyMany = 7;
constexpr std::uint32_t kThread = 1;  // a halted thread of the default target

// The holders of one service call, over the simulated library; the fixture checks that no
// receipt and no bit-data object outlives a test.
class Holders : public ConnectedSimFixture {
 protected:
  // The raw tables are fetched next to the services so that a test can start or destroy something
  // without going through the code under test. Clearing the log at the end matters, because one
  // test expects a total of zero calls.
  void SetUp() override {
    ConnectedSimFixture::SetUp();
    receipts = std::make_shared<KOLTVESK::OperationReceipt>(veskApi);
    bitData = std::make_shared<KOLTVESK::BitDataService>(veskApi);
    void* table = nullptr;
    ASSERT_EQ(VESK_GetService(VESK_SERVICE_REGISTER, &table), 0u);
    registers = static_cast<const Service_Register*>(table);
    ASSERT_EQ(VESK_GetService(VESK_SERVICE_OPERATIONRECEIPT, &table), 0u);
    receiptTable = static_cast<const Service_OperationReceipt*>(table);
    ASSERT_EQ(VESK_GetService(VESK_SERVICE_BITDATA, &table), 0u);
    bitDataTable = static_cast<const Service_BitData*>(table);
    VeskSim_ClearCallLog();
  }

  // A library operation that hands out a receipt: a register read.
  void StartRead(std::uint64_t* handle, const char* name = "rax") const {
    // A failed ASSERT leaves this helper only; the calling test carries on with whatever the
    // handle then holds.
    ASSERT_EQ(registers->ReadRegister(kThread, name, handle), 0u);
  }

  static std::size_t CallCount(std::uint32_t service, std::uint32_t slot) {
    return CallsOf(service, slot).size();
  }

  // The texts of the lines logged under the method.
  static std::vector<std::string> TextsUnder(const KoltLogCapture& log, const std::string& method) {
    std::vector<std::string> texts;
    for (const std::string& line : log.Lines()) {
      // The blanks around the name make it match as a whole word, so a longer method name that
      // contains it is passed over.
      const std::size_t at = line.find(" " + method + " ");
      if (at == std::string::npos) continue;
      // The text begins after the first colon followed by a blank. The "::" inside a method name
      // has no blank after it and so is not taken for that separator.
      texts.push_back(line.substr(line.find(": ", at) + 2));
    }
    return texts;
  }

  std::shared_ptr<KOLTVESK::OperationReceipt> receipts;
  std::shared_ptr<KOLTVESK::BitDataService> bitData;
  const Service_Register* registers = nullptr;
  const Service_OperationReceipt* receiptTable = nullptr;
  const Service_BitData* bitDataTable = nullptr;
};

TEST_F(Holders, ReceiptWithoutAHandleMakesNoLibraryCall) {
  { KOLTVESK::ReceiptWrapper rcpt(receipts); }
  EXPECT_EQ(VeskSim_CallCount(), 0u);
}

// The first block ends normally and the second is left by the exception of the value read. Each
// must add one destroy call, which makes two in the log.
TEST_F(Holders, ReceiptIsDestroyedOnEveryWayOut) {
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rax", 0x1122334455667788), 1u);
  std::uint64_t value = 0;
  {
    KOLTVESK::ReceiptWrapper rcpt(receipts);
    StartRead(&rcpt.Handle);
    receipts->GetValueAsUInt64(rcpt.Handle, &value);
  }
  EXPECT_EQ(value, 0x1122334455667788u);

  VeskSim_FailOnce(kReceiptService, kReceiptValue64, VESK_E_DEVICE_RUNNING, "running");
  try {
    KOLTVESK::ReceiptWrapper rcpt(receipts);
    StartRead(&rcpt.Handle);
    receipts->GetValueAsUInt64(rcpt.Handle, &value);
    // Reached only when nothing was thrown. FAIL records the error and returns from the test, and
    // the wrapper is still destroyed on the way.
    FAIL() << "the value read must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 36u);
  }
  EXPECT_EQ(CallCount(kReceiptService, kReceiptDestroy), 2u);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
}

// A destructor is noexcept unless declared otherwise, so an exception leaving one would end the
// whole test program. The holders therefore have to catch the failure themselves and turn it into
// one log line.
TEST_F(Holders, FailedDestroyIsLoggedOnceAndStaysInsideTheDestructor) {
  KoltLogCapture log;
  VeskSim_FailOnce(kReceiptService, kReceiptDestroy, VESK_E_INVALID_PARAMETER, "cannot destroy");
  VeskSim_FailOnce(kBitDataService, kBitDestroy, VESK_E_INVALID_PARAMETER, "cannot destroy");
  // The handles are copied out before the holders go away. The refused destroys leave both objects
  // alive, and the test has to release them itself or the fixture would find them at the end.
  std::uint64_t leftReceipt = 0;
  VESK_BitData leftBitData{};

  EXPECT_NO_THROW({
    KOLTVESK::ReceiptWrapper rcpt(receipts);
    StartRead(&rcpt.Handle);
    leftReceipt = rcpt.Handle;
  });
  EXPECT_NO_THROW({
    KOLTVESK::BitDataWrapper value(bitData);
    bitData->Create(&value.Value, 64, 7);
    leftBitData = value.Value;
  });

  // The logged text joins a fixed sentence for the error with the message given to the rule.
  // Comparing the whole list of texts also proves that there is just one line for each holder.
  const std::string text =
      "OUTERMOST EXCEPTION CAUGHT: A parameter to the target access module was invalid: "
      "cannot destroy";
  EXPECT_EQ(TextsUnder(log, "KOLTVESK::ReceiptWrapper::~ReceiptWrapper"),
            std::vector<std::string>{text});
  EXPECT_EQ(TextsUnder(log, "KOLTVESK::BitDataWrapper::~BitDataWrapper"),
            std::vector<std::string>{text});
  // What the library kept alive after the refused destroys.
  EXPECT_EQ(receiptTable->Destroy(leftReceipt), 0u);
  EXPECT_EQ(bitDataTable->Destroy(&leftBitData), 0u);
}

// An entry object whose message lookup throws, which no library does: the way to reach the
// holders' handler for exceptions other than KOLTStdException.
class ThrowingMessageApi final : public IVESKApi {
 public:
  // The other methods forward to a real access object, so the library behaves as usual until an
  // error message is asked for.
  std::uint32_t GetService(std::uint32_t id, void** table) override {
    return real_.GetService(id, table);
  }
  std::uint32_t Connect(VESK_UINT64 a, VESK_UINT64 b, VESK_UINT64 c) override {
    return real_.Connect(a, b, c);
  }
  std::uint32_t ConnectSingleton(const char* name) override { return real_.ConnectSingleton(name); }
  std::uint32_t Disconnect() override { return real_.Disconnect(); }
  std::uint32_t GetAPIVersion(VESK_Version* version, std::uint32_t* header) override {
    return real_.GetAPIVersion(version, header);
  }
  std::uint32_t GetConnectionStatus(std::uint32_t* status) override {
    return real_.GetConnectionStatus(status);
  }
  // The message is fetched while a library error is being turned into an exception. Throwing here
  // puts a std::runtime_error in the place of the expected KOLTStdException.
  const char* GetLastErrorMessage(std::uint32_t) override {
    throw std::runtime_error("foreign failure");
  }
  std::uint32_t FinishInitialization() override { return real_.FinishInitialization(); }
  std::uint32_t SetVeskApiImplementationPath(const char* path) override {
    return real_.SetVeskApiImplementationPath(path);
  }

 private:
  KOLTVESK::VESKApiAccessImpl real_;
};

TEST_F(Holders, ForeignExceptionOfADestroyIsLoggedBetweenBannersAndSwallowed) {
  KoltLogCapture log;
  // Only this receipt service uses the throwing entry object. The read is started through the raw
  // table, so the exception can first arise when the wrapper destroys its receipt.
  auto throwingReceipts =
      std::make_shared<KOLTVESK::OperationReceipt>(std::make_shared<ThrowingMessageApi>());
  VeskSim_FailOnce(kReceiptService, kReceiptDestroy, VESK_E_INVALID_PARAMETER, "cannot destroy");
  std::uint64_t leftReceipt = 0;

  EXPECT_NO_THROW({
    KOLTVESK::ReceiptWrapper rcpt(throwingReceipts);
    StartRead(&rcpt.Handle);
    leftReceipt = rcpt.Handle;
  });

  const std::string banner =
      "VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-"
      "VERYBAD";
  // The whole list is compared, so the order and number of the lines count, as does the blank at
  // the end of the error text.
  EXPECT_EQ(TextsUnder(log, "KOLTVESK::ReceiptWrapper::~ReceiptWrapper"),
            (std::vector<std::string>{
                banner, "ERROR: an unexpected C++ exception was caught! returning KOLT_FAILED ",
                banner}));
  EXPECT_EQ(receiptTable->Destroy(leftReceipt), 0u);
}

// A receipt wrapper skips its destroy call while it has no handle, but a bit-data wrapper makes
// the call even after a failed create.
TEST_F(Holders, BitDataIsDestroyedEvenWhenItsCreateFailed) {
  VeskSim_FailOnce(kBitDataService, kBitCreate, VESK_E_INVALID_PARAMETER, "no bits");
  try {
    KOLTVESK::BitDataWrapper value(bitData);
    // The record is already prepared when the constructor returns: its size is filled in and it
    // refers to no object yet. That is the state the destructor passes to the library after the
    // refused create.
    EXPECT_EQ(value.Value.size, 16u);
    EXPECT_EQ(value.Value.magic, 0u);
    EXPECT_EQ(value.Value.object, 0u);
    bitData->Create(&value.Value, 64, 0x1234);
    FAIL() << "the create call must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 1u);
  }
  EXPECT_EQ(CallCount(kBitDataService, kBitDestroy), 1u);
}

// A read batch of three register reads.
struct ReadBatchCase {
  const char* name;
  std::vector<const char*> registerNames;  // a name the library does not know fails its item
  // The count starts at 1, so {3, VESK_E_DEVICE_RUNNING} makes the third value read fail. Without
  // a value no rule is added.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> failedRead;  // nth read, error
  // An item that fails still takes its place as a 0, which keeps the later values at their own
  // positions.
  std::vector<std::uint64_t> expectedValues;
  std::uint32_t expectedCode;  // 0: nothing thrown
};

void PrintTo(const ReadBatchCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture base already brings in the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in a second one.
class ReadBatches : public Holders, public ::testing::WithParamInterface<ReadBatchCase> {};

// One failing item does not stop the batch. In the row SecondAndThirdFail the list goes from {99}
// to {99, 11, 0, 0}; the second item fails with 52, the third with 36, and 36 is the code thrown
// at the end.
TEST_P(ReadBatches, AppendEveryValueDestroyAllTokensInOneCallThenThrowTheLastFailure) {
  const ReadBatchCase& c = GetParam();
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rax", 11), 1u);
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rbx", 22), 1u);
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rcx", 33), 1u);
  if (c.failedRead) {
    VeskSim_Rule rule;
    VeskSim_InitRule(&rule, kReceiptService, kReceiptValue64);
    rule.match = VESKSIM_MATCH_NTH;
    rule.nth = c.failedRead->first;
    rule.action = VESKSIM_ACTION_FAIL;
    rule.error = c.failedRead->second;
    std::strcpy(rule.message, "item refused");
    VeskSim_AddRule(&rule);
  }

  std::vector<std::uint64_t> values = {99};  // the batch appends after what is there
  std::uint32_t thrown = 0;
  try {
    KOLTVESK::ReceiptBatch batch(receipts, 3);
    // The library accepts the whole request even with an unknown register name in it. That error
    // comes out later, when the value of the item is read.
    ASSERT_EQ(registers->ReadRegisters(kThread, c.registerNames.data(), batch.Tokens(), 3), 0u);
    batch.ReadValuesAsUInt64(values);
  } catch (const KOLTStdException& failure) {
    thrown = failure.Code();
    // The exception of a batch carries the code alone; the rule's text "item refused" must not
    // appear in it.
    EXPECT_EQ(failure.Detail(), "");
  }

  std::vector<std::uint64_t> expected = {99};
  expected.insert(expected.end(), c.expectedValues.begin(), c.expectedValues.end());
  EXPECT_EQ(values, expected);
  EXPECT_EQ(thrown, c.expectedCode);
  // The batch has gone out of scope by now, with or without an exception, so its destroy call is
  // in the log. It covers all three tokens, failed items included.
  const auto destroyMany = CallsOf(kReceiptService, kReceiptDestroyMany);
  ASSERT_EQ(destroyMany.size(), 1u);
  EXPECT_EQ(destroyMany[0].args[1], 3u);
  EXPECT_EQ(CallCount(kReceiptService, kReceiptDestroy), 0u);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    ThreeItems, ReadBatches,
    ::testing::Values(
        ReadBatchCase{"AllRead", {"rax", "rbx", "rcx"}, std::nullopt, {11, 22, 33}, 0},
        ReadBatchCase{"SecondFails", {"rax", "nosuchreg", "rcx"}, std::nullopt, {11, 0, 33}, 52},
        ReadBatchCase{"SecondAndThirdFail",
                      {"rax", "nosuchreg", "rcx"},
                      std::make_pair(3u, VESK_E_DEVICE_RUNNING),
                      {11, 0, 0},
                      36},
        ReadBatchCase{"FirstFailsTheRestReadFine",
                      {"rax", "rbx", "rcx"},
                      std::make_pair(1u, VESK_E_TIMEOUT),
                      {0, 22, 33},
                      33}),
    [](const ::testing::TestParamInfo<ReadBatchCase>& row) { return row.param.name; });

// Three ways to leave a batch without reading values: the library refuses the request and writes
// no token, it writes one of three, or an exception comes after all were written. The first must
// make no destroy call at all.
TEST_F(Holders, BatchLeftEarlyDestroysOnlyTheTokensTheLibraryWrote) {
  const char* names[] = {"rax", "rbx"};
  VeskSim_FailOnce(VESK_SERVICE_REGISTER, 6, VESK_E_DEVICE_RUNNING, "running");
  {
    KOLTVESK::ReceiptBatch refused(receipts, 2);
    EXPECT_EQ(registers->ReadRegisters(kThread, names, refused.Tokens(), 2), VESK_E_DEVICE_RUNNING);
  }
  EXPECT_EQ(CallCount(kReceiptService, kReceiptDestroyMany), 0u);

  {
    KOLTVESK::ReceiptBatch partlyWritten(receipts, 3);
    // Only the middle place is filled. The count of 1 checked below shows that the empty places on
    // both sides are left out of the destroy call.
    StartRead(&partlyWritten.Tokens()[1]);
  }
  const auto destroyMany = CallsOf(kReceiptService, kReceiptDestroyMany);
  ASSERT_EQ(destroyMany.size(), 1u);
  EXPECT_EQ(destroyMany[0].args[1], 1u);

  try {
    KOLTVESK::ReceiptBatch accepted(receipts, 2);
    ASSERT_EQ(registers->ReadRegisters(kThread, names, accepted.Tokens(), 2), 0u);
    throw std::runtime_error("left before the values were read");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
}

// Once Prepare has succeeded, all records count as destroyable, created or not. The second create
// fails, so one record has an object and two have none, yet the destroy call covers all 3. If
// Prepare itself fails, there must be no destroy call.
TEST_F(Holders, WriteBatchRecordsAreDestroyedInOneCallOnceTheyArePrepared) {
  VeskSim_Rule secondCreate;
  VeskSim_InitRule(&secondCreate, kBitDataService, kBitCreate);
  secondCreate.match = VESKSIM_MATCH_NTH;
  secondCreate.nth = 2;
  secondCreate.action = VESKSIM_ACTION_FAIL;
  secondCreate.error = VESK_E_INVALID_PARAMETER;
  VeskSim_AddRule(&secondCreate);
  try {
    KOLTVESK::BitDataBatch values(bitData, 3);
    // Prepare has to come before the first Create, since it fills in the size of each record that
    // the loop checks.
    values.Prepare();
    for (std::uint32_t i = 0; i < values.Count(); ++i) {
      EXPECT_EQ(values.Records()[i].size, 16u);
      values.Create(i, 64, 0x100 + i);
    }
    FAIL() << "the second create must throw";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 1u);
  }
  const auto destroyMany = CallsOf(kBitDataService, kBitDestroyMany);
  ASSERT_EQ(destroyMany.size(), 1u);
  EXPECT_EQ(destroyMany[0].args[1], 3u);
  EXPECT_EQ(VeskSim_LiveBitData(), 0u);

  // The destroy call of the first half is still in the log and would spoil the count of zero
  // expected below.
  VeskSim_ClearCallLog();
  VeskSim_FailOnce(kBitDataService, 1, VESK_E_INVALID_PARAMETER, "cannot prepare");
  try {
    KOLTVESK::BitDataBatch values(bitData, 3);
    values.Prepare();
    FAIL() << "a refused preparation must throw";
  } catch (const KOLTStdException&) {
  }
  EXPECT_EQ(CallCount(kBitDataService, kBitDestroyMany), 0u);
}

}  // namespace
