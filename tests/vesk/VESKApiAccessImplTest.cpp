/*
 * Checks that each operation of the API access object makes exactly one call to the matching
 * library entry and hands back its answer untouched. A table of cases pairs each operation with
 * the entry, arguments and text that the simulated library should log. Two parameterized tests run
 * over this table, one for the arguments and one for an injected error. A separate test covers the
 * error text, which has to be asked for after a failure has produced it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/SimFixture.h"
#include "vesk/VESKApiAccessImpl.h"

namespace {

using exdivesk::test::SimFixture;

// One operation of the entry object and the entry call it must make.
struct ForwardCase {
  const char* name;
  std::uint32_t entry;
  std::function<std::uint32_t(IVESKApi&)> call;
  // Only the arguments listed here are compared, so an empty list checks none of them.
  std::vector<std::uint64_t> args;  // the first logged arguments, in order
  const char* text;                 // the logged text argument
  std::uint32_t answer = 0;         // what the simulated library answers by default
};

// GoogleTest finds this by its name and prints the case name in failure messages in place of the
// raw bytes of the struct.
void PrintTo(const ForwardCase& c, std::ostream* os) {
  *os << c.name;
}

// These objects stand at namespace scope because the cases hold their addresses as expected
// arguments and the lambdas use them without a capture. They must outlive every test that runs a
// case.
VESK_Version version{20, 0, 0, 0, 0};
std::uint32_t headerVersion = 0;
std::uint32_t status = 0;
void* table = nullptr;

// Widens a pointer to the 64-bit form in which the call log keeps its arguments.
std::uint64_t Address(const void* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

const std::vector<ForwardCase>& Cases() {
  static const std::vector<ForwardCase> cases = {
      {"GetService",
       VESKSIM_ENTRY_GET_SERVICE,
       [](IVESKApi& api) { return api.GetService(VESK_SERVICE_OPERATIONRECEIPT, &table); },
       {VESK_SERVICE_OPERATIONRECEIPT},
       ""},
      {"Connect",
       VESKSIM_ENTRY_CONNECT,
       [](IVESKApi& api) { return api.Connect(7, 8, 9); },
       {0, 7, 8, 9},
       ""},
      {"ConnectSingleton",
       VESKSIM_ENTRY_CONNECT_SINGLETON,
       [](IVESKApi& api) { return api.ConnectSingleton("WinDbg over Tavrel(R) PELM"); },
       {0},
       "WinDbg over Tavrel(R) PELM"},
      {"Disconnect",
       VESKSIM_ENTRY_DISCONNECT,
       [](IVESKApi& api) { return api.Disconnect(); },
       {},
       ""},
      {"GetAPIVersion",
       VESKSIM_ENTRY_GET_API_VERSION,
       [](IVESKApi& api) { return api.GetAPIVersion(&version, &headerVersion); },
       {Address(&version), Address(&headerVersion)},
       ""},
      {"GetConnectionStatus",
       VESKSIM_ENTRY_GET_CONNECTION_STATUS,
       [](IVESKApi& api) { return api.GetConnectionStatus(&status); },
       {Address(&status)},
       ""},
      {"FinishInitialization",
       VESKSIM_ENTRY_FINISH_INITIALIZATION,
       [](IVESKApi& api) { return api.FinishInitialization(); },
       {},
       "",
       VESK_E_DISCONNECTED},  // nothing connected yet
      {"SetVeskApiImplementationPath",
       VESKSIM_ENTRY_SET_IMPLEMENTATION_PATH,
       [](IVESKApi& api) {
         return api.SetVeskApiImplementationPath("C:\\Tools\\Vesk\\VeskApi_x64.dll");
       },
       {},
       "C:\\Tools\\Vesk\\VeskApi_x64.dll"},
  };
  return cases;
}

class EntryForwarding : public SimFixture, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(EntryForwarding, ReachesItsEntryWithTheArgumentsInOrder) {
  const ForwardCase& c = GetParam();
  // Drops the calls made while the fixture was set up, so that the single call expected below is
  // the one under test.
  VeskSim_ClearCallLog();

  EXPECT_EQ(c.call(*veskApi), c.answer);

  const std::vector<VeskSim_Call> calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].service, VESKSIM_ENTRY);
  EXPECT_EQ(calls[0].slot, c.entry);
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    EXPECT_EQ(calls[0].args[i], c.args[i]) << "argument " << i;
  }
  EXPECT_STREQ(calls[0].text, c.text);
}

TEST_P(EntryForwarding, ReturnsTheEntrysAnswerUnchanged) {
  const ForwardCase& c = GetParam();
  // A code that none of the cases answers by default, so an operation that replaced or translated
  // the error would be noticed.
  constexpr std::uint32_t kOddError = 0x8123ABCD;
  VeskSim_FailOnce(VESKSIM_ENTRY, c.entry, kOddError, "refused");

  EXPECT_EQ(c.call(*veskApi), kOddError);
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, EntryForwarding, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ForwardCase>& row) {
                           // The name becomes part of the test name, so it must be unique among
                           // the cases and hold only letters, digits and underscores.
                           return row.param.name;
                         });

TEST_F(SimFixture, LastErrorMessageIsTheLibrarysTextOfThatError) {
  VeskSim_FailOnce(VESKSIM_ENTRY, VESKSIM_ENTRY_FINISH_INITIALIZATION, VESK_E_TIMEOUT,
                   "probe did not answer");
  // The failure has to come first, since it is what gives the library a text for this error.
  ASSERT_EQ(veskApi->FinishInitialization(), VESK_E_TIMEOUT);

  const char* text = veskApi->GetLastErrorMessage(VESK_E_TIMEOUT);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "probe did not answer");
  const std::vector<VeskSim_Call> asked =
      CallsOf(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_LAST_ERROR_MESSAGE);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args[0], VESK_E_TIMEOUT);
}

}  // namespace
