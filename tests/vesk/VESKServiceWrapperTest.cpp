/*
 * Exercises the service wrapper base through its receipt and bit-data services: how the function
 * table is fetched, and how a refused call becomes an exception and a log line. Most tests call
 * Flush with a receipt the library does not know, so the call throws even when the wrapper works,
 * and the call log then shows how far it got. Rules added to the simulated library refuse a call,
 * answer without a table or hold a call back. The last test runs every method of both services to
 * compare the text each one logs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/SimFixture.h"
#include "vesk/BitDataService.h"
#include "vesk/OperationReceipt.h"
#include "vesk/VESKServiceWrapper.h"

namespace {

using exdivesk::test::ConnectedSimFixture;

class ServiceFrame : public ConnectedSimFixture {
 protected:
  void SetUp() override {
    ConnectedSimFixture::SetUp();
    receipts = std::make_unique<KOLTVESK::OperationReceipt>(veskApi);
    // The log is cleared after the wrapper is built, so a table fetch made by a test is the first
    // one in the log.
    VeskSim_ClearCallLog();
  }
  void TearDown() override {
    // The wrapper goes before the base fixture takes down the connection it works on.
    receipts.reset();
    ConnectedSimFixture::TearDown();
  }

  static std::size_t TableFetches() {
    return CallsOf(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_SERVICE).size();
  }
  // Slot 3 is the Flush entry of the receipt service. A call counts here even when the library
  // refuses it, but not when the wrapper throws before reaching the table.
  static std::size_t FlushCalls() { return CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 3).size(); }

  // The code and detail of what the call threw; fails the test when it threw nothing.
  static KOLTStdException Thrown(const std::function<void()>& call) {
    try {
      call();
    } catch (const KOLTStdException& failure) {
      return failure;
    }
    // Marks the test failed but lets it go on, with an exception of code 0 standing in for the
    // missing one.
    ADD_FAILURE() << "the call must throw KOLTStdException";
    return KOLTStdException(0);
  }

  std::unique_ptr<KOLTVESK::OperationReceipt> receipts;
};

TEST_F(ServiceFrame, FetchesItsTableOnFirstUseAndKeepsIt) {
  // An unknown receipt is refused; what counts here is the fetch.
  EXPECT_THROW(receipts->Flush(0x1000), KOLTStdException);
  EXPECT_THROW(receipts->Flush(0x1000), KOLTStdException);

  const auto fetches = CallsOf(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_SERVICE);
  // Two calls reached Flush but only one fetch was made. The failure of the first Flush does not
  // make the wrapper drop its table.
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].args[0], VESK_SERVICE_OPERATIONRECEIPT);
  EXPECT_EQ(FlushCalls(), 2u);
}

// A fetch that the library refuses, or answers with success but no table.
struct RefusedFetchCase {
  const char* name;
  std::uint32_t action;
  // The error is what the library answers to the fetch, while code is what the thrown exception
  // must carry. They are different number ranges: VESK_E_INVALID_DEVICE, for one, arrives as 34.
  std::uint32_t error;
  std::uint32_t code;
  const char* detail;
};

void PrintTo(const RefusedFetchCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedFetch : public ServiceFrame, public ::testing::WithParamInterface<RefusedFetchCase> {};

TEST_P(RefusedFetch, ThrowsWithoutCallingThroughAndIsTriedAgainByTheNextCall) {
  const RefusedFetchCase& c = GetParam();
  KoltLogCapture log;
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESKSIM_ENTRY, VESKSIM_ENTRY_GET_SERVICE);
  rule.action = c.action;
  rule.error = c.error;
  std::strcpy(rule.message, "no such service");
  // The rule applies to one fetch only, so the second Flush below finds the library willing again.
  rule.times = 1;
  VeskSim_AddRule(&rule);

  const KOLTStdException failure = Thrown([&] { receipts->Flush(0x1000); });
  EXPECT_EQ(failure.Code(), c.code);
  EXPECT_EQ(failure.Detail(), c.detail);
  EXPECT_EQ(FlushCalls(), 0u);

  EXPECT_THROW(receipts->Flush(0x1000), KOLTStdException);  // the unknown receipt this time
  // A failed fetch is not remembered: the second call fetches again, gets the table and is the
  // only one to reach Flush.
  EXPECT_EQ(TableFetches(), 2u);
  EXPECT_EQ(FlushCalls(), 1u);

  const std::vector<std::string> lines = log.Lines();
  // The fetch logs under the full name of the wrapper template with both of its arguments, so
  // renaming either class or the method changes the line looked for here.
  const auto fetchLine = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(
               " KOLTVESK::VESKServiceWrapper<Service_OperationReceipt, "
               "KOLTVESK::OperationReceipt>::InnerPtr ") != std::string::npos;
  });
  ASSERT_NE(fetchLine, lines.end());
  EXPECT_NE(fetchLine->find(": VESK call failed: _veskApiAccess->GetService(_serviceid, "
                            "(void**)(&_serviceptr))"),
            std::string::npos)
      << *fetchLine;
}

// In the second row the library reports success but gives no table. There is no library message to
// pass on then, so the wrapper throws code 20 with its own text, which names the service number.
INSTANTIATE_TEST_SUITE_P(
    BothWays, RefusedFetch,
    ::testing::Values(RefusedFetchCase{"Refused", VESKSIM_ACTION_FAIL, VESK_E_INVALID_DEVICE, 34,
                                       "no such service"},
                      RefusedFetchCase{"SuccessWithoutTable", VESKSIM_ACTION_NULL_TABLE, 0, 20,
                                       "Received a null pointer when requesting the service: 14"}),
    [](const ::testing::TestParamInfo<RefusedFetchCase>& row) { return row.param.name; });

TEST_F(ServiceFrame, RacingFirstCallsFetchTheTableOnce) {
  VeskSim_Rule gate;
  VeskSim_InitRule(&gate, VESKSIM_ENTRY, VESKSIM_ENTRY_GET_SERVICE);
  // A gate holds a matching call inside the library until the rule is released, which keeps the
  // first fetch unfinished while the other threads arrive.
  gate.action = VESKSIM_ACTION_GATE;
  const std::uint32_t gateId = VeskSim_AddRule(&gate);

  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] { EXPECT_THROW(receipts->Flush(0x1000), KOLTStdException); });
  }
  EXPECT_EQ(VeskSim_WaitUntilBlocked(gateId, 1, 5000), 1u);
  // Every other caller waits for that fetch instead of fetching too: none reaches the library.
  EXPECT_EQ(VeskSim_WaitUntilBlocked(gateId, 2, 200), 0u);
  // The gate must open before the joins, because every thread is waiting for the held fetch and
  // would never finish.
  VeskSim_ReleaseRule(gateId);
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(TableFetches(), 1u);
  EXPECT_EQ(FlushCalls(), static_cast<std::size_t>(kThreads));
}

TEST_F(ServiceFrame, FailedCallCarriesTheLibrarysMessageCopiedAtOnce) {
  VeskSim_FailOnce(VESK_SERVICE_OPERATIONRECEIPT, 3, VESK_E_CONNECTION,
                   "No usable probes available on USB");
  const KOLTStdException first = Thrown([&] { receipts->Flush(0x1000); });
  // The library's text of that error changes with its next failure; the detail must not.
  VeskSim_FailOnce(VESK_SERVICE_OPERATIONRECEIPT, 3, VESK_E_CONNECTION, "something else");
  const KOLTStdException second = Thrown([&] { receipts->Flush(0x1000); });

  // Both failures have the same library error but end in different codes, 13 and 20, so the code
  // depends on the message text as well as on the error.
  EXPECT_EQ(first.Code(), 13u);
  EXPECT_EQ(first.Detail(), "No usable probes available on USB");
  EXPECT_EQ(second.Code(), 20u);
  EXPECT_EQ(second.Detail(), "something else");
  const auto asked = CallsOf(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_LAST_ERROR_MESSAGE);
  // The message is asked for once per failure, when the exception is made, and not again when its
  // detail is read.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].args[0], VESK_E_CONNECTION);
}

TEST_F(ServiceFrame, FailedCallWithoutALibraryMessageHasAnEmptyDetail) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_OPERATIONRECEIPT, 3);
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = VESK_E_INVALID_STATE;
  // Makes the library give a null pointer as its message. The exception must turn that into an
  // empty detail and still get its code, 54, from the error alone.
  rule.nullMessage = 1;
  VeskSim_AddRule(&rule);

  const KOLTStdException failure = Thrown([&] { receipts->Flush(0x1000); });
  EXPECT_EQ(failure.Code(), 54u);
  EXPECT_EQ(failure.Detail(), "");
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
  VESK_BitData record{16, 0, 0};
  VESK_BitData records[2] = {};
  const VESK_RECEIPT tokens[2] = {1, 2};
  // The lambdas write through references to the locals above, so those must live as long as this
  // table. Each takes both services and uses one, which lets a single loop run them all.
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
       [&](auto&, auto& b) { b.InitBitDataArray(records, 2, 16); }},
      {"KOLTVESK::BitDataService::Create", "InnerPtr()->Create( bitData, bitSize, initialValue)",
       [&](auto&, auto& b) { b.Create(&record, 64, 5); }},
      {"KOLTVESK::BitDataService::CreateFromRawBits",
       "InnerPtr()->CreateFromRawBits(bitData, bitSize, values, numValues)",
       [&](auto&, auto& b) { b.CreateFromRawBits(&record, 32, bytes, 4); }},
      {"KOLTVESK::BitDataService::Destroy", "InnerPtr()->Destroy(bitData)",
       [&](auto&, auto& b) { b.Destroy(&record); }},
      {"KOLTVESK::BitDataService::DestroyManyBitData",
       "InnerPtr()->DestroyManyBitData(items, numItems)",
       [&](auto&, auto& b) { b.DestroyManyBitData(records, 2); }},
  };

  KOLTVESK::BitDataService bitData(veskApi);
  // These rules cover every slot of the two services but not the entry that hands out the tables.
  // The fetch therefore succeeds and the refusal comes from the method itself.
  VeskSim_FailAlways(VESK_SERVICE_OPERATIONRECEIPT, VESKSIM_ANY, VESK_E_INVALID_PARAMETER, "no");
  VeskSim_FailAlways(VESK_SERVICE_BITDATA, VESKSIM_ANY, VESK_E_INVALID_PARAMETER, "no");
  for (const CallTextCase& c : cases) {
    SCOPED_TRACE(c.method);
    // A fresh capture for each case keeps a line logged by an earlier method from being taken for
    // this one.
    KoltLogCapture log;
    EXPECT_THROW(c.call(*receipts, bitData), KOLTStdException);
    const std::vector<std::string> lines = log.Lines();
    const std::string expected = std::string(": VESK call failed: ") + c.callText;
    const auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      // The spaces around the name keep Destroy from matching DestroyMany. The call text must end
      // the line, and the length is checked first because a line shorter than the text would make
      // the subtraction wrap around and compare throw.
      return line.find(std::string(" ") + c.method + " ") != std::string::npos &&
             line.size() >= expected.size() &&
             line.compare(line.size() - expected.size(), expected.size(), expected) == 0;
    });
    EXPECT_NE(found, lines.end()) << "no call-failure line among " << lines.size() << " lines";
  }
}

}  // namespace
