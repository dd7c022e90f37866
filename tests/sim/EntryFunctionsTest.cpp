/*
 * Exercises the free functions that hand out service tables, open and close the connection, and
 * report status, version and error text, mostly by checking the return code together with what
 * became of the output parameter. A table can be fetched without a connection, but calling one of
 * its slots needs one. Failures and odd outputs come from rules given to the simulator beforehand,
 * and its call log is read back to see what was recorded.
 */
#include <cstring>
#include <string>

#include "tests/sim/SimTestFixture.h"

namespace {

using EntryFunctions = SimTest;

// The ids have gaps: 3, for example, is not in the list and is refused in the next test. Equal
// pointers from both fetches mean that a caller may keep the table it got.
TEST_F(EntryFunctions, EveryServiceIdHandsOutTheSameTableEachTime) {
  for (uint32_t id : {1u, 2u, 4u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 14u, 17u, 22u, 29u, 30u}) {
    void* first = nullptr;
    void* second = nullptr;
    EXPECT_EQ(VESK_GetService(id, &first), 0u) << id;
    EXPECT_EQ(VESK_GetService(id, &second), 0u) << id;
    EXPECT_NE(first, nullptr) << id;
    EXPECT_EQ(first, second) << id;
  }
}

TEST_F(EntryFunctions, UnknownServiceIsRefusedAndLeavesTheOutputAlone) {
  // The pointer is a marker that is compared and not dereferenced; a refused fetch must not
  // replace it, even with null.
  void* table = reinterpret_cast<void*>(uintptr_t{0x1234});
  EXPECT_EQ(VESK_GetService(3, &table), VESK_E_NOT_SUPPORTED);
  EXPECT_EQ(table, reinterpret_cast<void*>(uintptr_t{0x1234}));
}

TEST_F(EntryFunctions, RefusalAndNullTableHooks) {
  VeskSim_FailOnce(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_SERVICE, 0x80000013u, "no probe");
  void* table = nullptr;
  EXPECT_EQ(VESK_GetService(VESK_SERVICE_DEVICE, &table), 0x80000013u);
  EXPECT_EQ(table, nullptr);
  EXPECT_STREQ(VESK_GetLastErrorMessage(0x80000013u), "no probe");
  // The refusal was once: the next fetch succeeds.
  EXPECT_EQ(VESK_GetService(VESK_SERVICE_DEVICE, &table), 0u);
  EXPECT_NE(table, nullptr);

  // This rule makes the fetch report success and still deliver a null table, so a zero return code
  // alone does not prove that the table is usable.
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESKSIM_ENTRY, VESKSIM_ENTRY_GET_SERVICE);
  rule.action = VESKSIM_ACTION_NULL_TABLE;
  rule.times = 1;
  VeskSim_AddRule(&rule);
  EXPECT_EQ(VESK_GetService(VESK_SERVICE_DEVICE, &table), 0u);
  EXPECT_EQ(table, nullptr);
}

TEST_F(EntryFunctions, UnusedSlotsAreRecordedAndNotSupported) {
  Connect();
  const auto* bitData = Fetch<Service_BitData>(VESK_SERVICE_BITDATA);
  const auto* memory = Fetch<Service_Memory>(VESK_SERVICE_MEMORY);
  const auto* device = Fetch<Service_Device>(VESK_SERVICE_DEVICE);
  // Pairs a reserved slot with the service and index its log entry should carry; the number in the
  // member's name is that index, as in reserved9 and 9.
  struct Case {
    VESK_ReservedSlot slot;
    uint32_t service;
    uint32_t index;
  } cases[] = {
      {bitData->reserved0, VESK_SERVICE_BITDATA, 0},
      {bitData->reserved5, VESK_SERVICE_BITDATA, 5},
      {memory->reserved9, VESK_SERVICE_MEMORY, 9},
      {device->reserved23, VESK_SERVICE_DEVICE, 23},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.slot(), VESK_E_NOT_SUPPORTED);
    const VeskSim_Call call = LastCall();
    EXPECT_EQ(call.service, c.service);
    EXPECT_EQ(call.slot, c.index);
    EXPECT_EQ(call.result, VESK_E_NOT_SUPPORTED);
  }
}

TEST_F(EntryFunctions, ConnectionLifecycle) {
  // Neither status used here is 7, so reading 0 afterwards proves that the call wrote the output.
  uint32_t status = 7;
  EXPECT_EQ(VESK_GetConnectionStatus(&status), 0u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(VESK_FinishInitialization(), VESK_E_DISCONNECTED);
  // Disconnecting a disconnected library is fine: the system does it after a failed connect.
  EXPECT_EQ(VESK_Disconnect(), 0u);

  EXPECT_EQ(VESK_ConnectSingleton("WinDbg over Tavrel(R) PELM", 0), 0u);
  EXPECT_EQ(VESK_ConnectSingleton("WinDbg over Tavrel(R) PELM", 0), 0u);
  EXPECT_EQ(VESK_FinishInitialization(), 0u);
  EXPECT_EQ(VESK_GetConnectionStatus(&status), 0u);
  EXPECT_EQ(status, 1u);
  char name[64];
  VeskSim_GetClientName(name, sizeof name);
  EXPECT_STREQ(name, "WinDbg over Tavrel(R) PELM");

  // One disconnect undoes both connects above, so connects are not counted.
  EXPECT_EQ(VESK_Disconnect(), 0u);
  EXPECT_EQ(VESK_GetConnectionStatus(&status), 0u);
  EXPECT_EQ(status, 0u);
}

TEST_F(EntryFunctions, ConnectionStatusHooks) {
  Connect();
  // The library is connected, yet the rule makes a successful call report status 0. That is a
  // different case from the failure below, where the call returns an error and writes no status at
  // all.
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESKSIM_ENTRY, VESKSIM_ENTRY_GET_CONNECTION_STATUS);
  rule.action = VESKSIM_ACTION_SET_OUTPUT;
  rule.value = 0;
  rule.times = 1;
  VeskSim_AddRule(&rule);
  uint32_t status = 9;
  EXPECT_EQ(VESK_GetConnectionStatus(&status), 0u);
  EXPECT_EQ(status, 0u);

  VeskSim_FailOnce(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_CONNECTION_STATUS, VESK_E_TIMEOUT, nullptr);
  // Set again so that an untouched output can be told from the 0 the first hook wrote.
  status = 9;
  EXPECT_EQ(VESK_GetConnectionStatus(&status), VESK_E_TIMEOUT);
  EXPECT_EQ(status, 9u);
}

TEST_F(EntryFunctions, ApiVersionNeedsTheRecordSize) {
  VESK_Version version{};
  uint32_t header = 0;
  EXPECT_EQ(VESK_GetAPIVersion(&version, &header), VESK_E_INVALID_PARAMETER);
  VeskSim_SetApiVersion(4, 2, 7, 9, 11);
  // The caller has to fill in the size before the call; the zero left by the initialiser is what
  // got the first attempt refused. Of the five values set above, the first arrives in v1, the
  // fourth in v4 and the fifth in the header version.
  version.size = 20;
  EXPECT_EQ(VESK_GetAPIVersion(&version, &header), 0u);
  EXPECT_EQ(version.v1, 4u);
  EXPECT_EQ(version.v4, 9u);
  EXPECT_EQ(header, 11u);
}

TEST_F(EntryFunctions, ServiceSlotsNeedAConnection) {
  const auto* receipts = Fetch<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
  // Receipt 1 was not issued here, yet the answer is the disconnected error, so the connection is
  // checked before the receipt.
  EXPECT_EQ(receipts->Destroy(1), VESK_E_DISCONNECTED);
}

TEST_F(EntryFunctions, LastErrorTextPerCodeWithOverridesAndNull) {
  VeskSim_FailOnce(VESKSIM_ENTRY, VESKSIM_ENTRY_CONNECT_SINGLETON, 0x80000013u,
                   "ZORV bridge connection is not established");
  EXPECT_EQ(VESK_ConnectSingleton("c", 0), 0x80000013u);
  EXPECT_STREQ(VESK_GetLastErrorMessage(0x80000013u), "ZORV bridge connection is not established");
  EXPECT_EQ(VeskSim_IsConnected(), 0u);

  // A text can also be set for a code directly, without a failing call to carry it.
  VeskSim_SetErrorText(VESK_E_TIMEOUT, "slow probe");
  EXPECT_STREQ(VESK_GetLastErrorMessage(VESK_E_TIMEOUT), "slow probe");

  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESKSIM_ENTRY, VESKSIM_ENTRY_DISCONNECT);
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = 0x80001234u;
  // With this flag the message lookup for the code returns a null pointer instead of a text, so
  // callers have to test the pointer before using it as a string.
  rule.nullMessage = 1;
  VeskSim_AddRule(&rule);
  EXPECT_EQ(VESK_Disconnect(), 0x80001234u);
  EXPECT_EQ(VESK_GetLastErrorMessage(0x80001234u), nullptr);
}

TEST_F(EntryFunctions, ImplementationPathIsRecordedAndCanFail) {
  EXPECT_EQ(VeskApiAccess_SetVeskApiImplementationPath("C:\\Probe\\VeskApi_x64.dll"), 0u);
  char path[64];
  VeskSim_GetImplementationPath(path, sizeof path);
  EXPECT_STREQ(path, "C:\\Probe\\VeskApi_x64.dll");
  VeskSim_FailOnce(VESKSIM_ENTRY, VESKSIM_ENTRY_SET_IMPLEMENTATION_PATH,
                   VESK_E_LIBRARY_NOT_LOADABLE, nullptr);
  EXPECT_EQ(VeskApiAccess_SetVeskApiImplementationPath("x"), VESK_E_LIBRARY_NOT_LOADABLE);
}

TEST_F(EntryFunctions, CallLogKeepsOrderArgumentsAndResults) {
  // The arguments are logged by position, so args[1] is 1 and args[3] is 3. The fixture's Connect
  // helper is not used, which keeps the log down to the two calls made here.
  VESK_Connect(nullptr, 1, 2, 3);
  VESK_ConnectSingleton("client", 0);
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].slot, VESKSIM_ENTRY_CONNECT);
  EXPECT_EQ(calls[0].args[1], 1u);
  EXPECT_EQ(calls[0].args[3], 3u);
  EXPECT_EQ(calls[1].slot, VESKSIM_ENTRY_CONNECT_SINGLETON);
  EXPECT_STREQ(calls[1].text, "client");
  EXPECT_EQ(calls[1].result, 0u);
  EXPECT_EQ(calls[1].thread, VeskSim_CurrentThreadNumber());
  EXPECT_EQ(VeskSim_CountCalls(VESKSIM_ENTRY, VESKSIM_ANY), 2u);

  VeskSim_SetCallLogEnabled(0);
  VESK_Disconnect();
  EXPECT_EQ(VeskSim_CallCount(), 2u);
  // Reset empties the log and also turns logging back on: the disconnect made while it was off
  // left the count at 2, and the one after the reset brings it to 1.
  VeskSim_Reset();
  VESK_Disconnect();
  EXPECT_EQ(VeskSim_CallCount(), 1u);
}

}  // namespace
