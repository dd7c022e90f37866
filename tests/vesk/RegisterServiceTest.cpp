/*
 * Drives a RegisterService against a simulated library and checks three things: the value that
 * arrives, the library entries called on the way, and the code thrown when something fails. The
 * fixture supplies a halted and a running thread, and the simulator logs calls by service and slot
 * number, so a test can count receipts, bit values and batches after the fact. Rules added to the
 * simulator make a chosen slot fail. Reads must fetch the value of their receipt, while writes are
 * expected to return without a Flush and still release what they created.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tests/support/ServiceSimFixture.h"
#include "vesk/RegisterService.h"

namespace {

using exdivesk::test::ServiceSimFixture;
using KOLTVESK::RegisterService;

// SetUp gives this MSR no value. It is used just by calls that are refused or made to fail, so no
// test depends on what it holds.
constexpr std::uint32_t kEfer = 0xC0000080;
constexpr std::uint32_t kStar = 0xC0000081;
constexpr std::uint32_t kLstar = 0xC0000082;

// Adds the service under test to the simulator fixture. It shares the fixture's API, receipts and
// bit data services and its thread list, so a change a test makes to a thread is seen by the
// service too.
class RegisterServiceTest : public ServiceSimFixture {
 protected:
  void SetUp() override {
    // The base comes first because the service is built from its members and the MSRs below are
    // set on its halted thread.
    ServiceSimFixture::SetUp();
    registers = std::make_shared<RegisterService>(veskApi, receipts, bitData, threads->List());
    // Both MSRs start at 0, so a non-zero value found later must come from the write under test.
    for (std::uint32_t msr : {kStar, kLstar}) VeskSim_SetMsr(haltedThread, msr, 0);
  }

  std::shared_ptr<RegisterService> registers;
};

TEST_F(RegisterServiceTest, ReadsAndWritesRegistersWithoutWaitingForWrites) {
  registers->WriteRegister(haltedThread, "rbx", 0x1122334455667788);
  // Looked up through the fixture before the service reads it back, so a wrong write is told apart
  // from a wrong read.
  EXPECT_EQ(GetRegister(haltedThread, "rbx"), 0x1122334455667788u);
  std::uint64_t value = 0;
  registers->ReadRegister(haltedThread, "rbx", &value);
  EXPECT_EQ(value, 0x1122334455667788u);

  const auto creates = CallsOf(VESK_SERVICE_BITDATA, 2);
  // Stops here on a wrong count, because the next line indexes the first entry.
  ASSERT_EQ(creates.size(), 1u);
  // The single create belongs to the write, which wraps its value for the library and passes 64 as
  // second argument. The read creates no bit value.
  EXPECT_EQ(creates[0].args[1], 64u);
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 3).size(), 0u);  // no Flush
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 1).size(), 2u);  // both receipts destroyed
}

TEST_F(RegisterServiceTest, ReadsAndWritesMsrsAndReadsCpuidValues) {
  // Unlike the register test, this one confirms the write through the service's own ReadMsr, which
  // must hand back 0xABCDEF in place of the 0 from SetUp.
  registers->WriteMsr(haltedThread, kStar, 0xABCDEF);
  std::uint64_t msr = 0;
  registers->ReadMsr(haltedThread, kStar, &msr);
  EXPECT_EQ(msr, 0xABCDEFu);
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 3).size(), 0u);  // no Flush

  // The four results differ, so a mixed-up register shows: ECX is the third of them and must give
  // 0xC0FFEE, not 0x1, 0x2 or 0x4.
  VeskSim_SetCpuid(haltedThread, 7, 1, 0x1, 0x2, 0xC0FFEE, 0x4);
  std::uint32_t cpuid = 0;
  registers->ReadCpuidValue(haltedThread, 7, 1, VESK_CPUID_ECX, &cpuid);
  EXPECT_EQ(cpuid, 0xC0FFEEu);
  // The log keeps the thread in deviceId and the remaining inputs in args, in the order leaf,
  // subleaf, register.
  const auto reads = CallsOf(VESK_SERVICE_REGISTER, 8);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].deviceId, haltedThread);
  EXPECT_EQ(reads[0].args[0], 7u);
  EXPECT_EQ(reads[0].args[1], 1u);
  EXPECT_EQ(reads[0].args[2], static_cast<std::uint64_t>(VESK_CPUID_ECX));
}

TEST_F(RegisterServiceTest, BatchReadsAppendOneValuePerItemInOrder) {
  SetRegister(haltedThread, "rax", 1);
  SetRegister(haltedThread, "rcx", 2);
  const std::array<const char*, 2> names = {"rax", "rcx"};
  // The vector starts with one element to show that a batch read appends: 99 must stay in front of
  // the 1 and 2 that were read.
  std::vector<std::uint64_t> values = {99};
  registers->ReadRegs(haltedThread, names.data(), 2, values);
  EXPECT_EQ(values, (std::vector<std::uint64_t>{99, 1, 2}));

  registers->WriteMsr(haltedThread, kStar, 5);
  registers->WriteMsr(haltedThread, kLstar, 6);
  // Asked for in the reverse order of the writes. The result 6, 5 therefore follows the request,
  // not the order of writing or of the addresses.
  const std::array<std::uint32_t, 2> msrs = {kLstar, kStar};
  std::vector<std::uint64_t> msrValues;
  registers->ReadMsrs(haltedThread, msrs.data(), 2, msrValues);
  EXPECT_EQ(msrValues, (std::vector<std::uint64_t>{6, 5}));
}

TEST_F(RegisterServiceTest, ABatchWithAFailedItemKeepsTheOthersAndThrowsThatItemsCode) {
  SetRegister(haltedThread, "rax", 1);
  SetRegister(haltedThread, "rcx", 3);
  // The library knows no register "nosuch": its item fails when its value is read.
  const std::array<const char*, 3> names = {"rax", "nosuch", "rcx"};
  std::vector<std::uint64_t> values;
  // Code 52 belongs to the middle item, yet it is thrown after the batch has been worked through,
  // as the value of rcx behind it shows.
  ExpectFailure([&] { registers->ReadRegs(haltedThread, names.data(), 3, values); }, 52);
  // The failed item leaves a 0 in its place, so position i in the result still belongs to name i.
  // Without it the 3 of rcx would move to the place of "nosuch".
  EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 0, 3}));
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 2).size(), 1u);  // DestroyMany, once
}

// Here the library refuses the batch call itself, so there are no items to read. That differs from
// a failed item, where the vector grows by one value per name.
TEST_F(RegisterServiceTest, RefusedBatchesThrowTheMappedCodeAndAppendNothing) {
  const std::array<const char*, 1> names = {"rax"};
  const std::array<std::uint32_t, 1> msrs = {kStar};
  std::vector<std::uint64_t> values;
  // Slot 6 is the batch read of registers and slot 2 the batch read of MSRs. Both rules stay
  // active until the end of the test.
  VeskSim_FailAlways(VESK_SERVICE_REGISTER, 6, VESK_E_INVALID_DEVICE, "no such thread");
  VeskSim_FailAlways(VESK_SERVICE_REGISTER, 2, VESK_E_INVALID_DEVICE, "no such thread");
  // The last argument spells out the library call with the service's own argument names, so a
  // change of that text in the service has to be repeated here.
  ExpectLibraryFailure([&] { registers->ReadRegs(haltedThread, names.data(), 1, values); }, 34,
                       "no such thread",
                       "InnerPtr()->ReadRegisters(did, regNames, operationTokens.data(), numRegs)");
  ExpectLibraryFailure([&] { registers->ReadMsrs(haltedThread, msrs.data(), 1, values); }, 34,
                       "no such thread",
                       "InnerPtr()->ReadMsrs(did, regAddrs, operationTokens.data(), numRegs)");
  EXPECT_TRUE(values.empty());
}

TEST_F(RegisterServiceTest, WritesAnMsrBatchAndReleasesValuesAndTokensWithoutWaiting) {
  const std::array<std::uint32_t, 2> msrs = {kStar, kLstar};
  const std::array<std::uint64_t, 2> values = {0x10, 0x20};
  registers->WriteMsrs(haltedThread, msrs.data(), 2, values.data());
  std::uint64_t msr = 0;
  // Asks the simulator for the second MSR. Finding 0x20 there shows that values are paired with
  // addresses by index, as the first value is 0x10.
  ASSERT_EQ(VeskSim_GetMsr(haltedThread, kLstar, &msr), 1u);
  EXPECT_EQ(msr, 0x20u);

  EXPECT_EQ(CallsOf(VESK_SERVICE_BITDATA, 1).size(), 1u);           // InitBitDataArray
  EXPECT_EQ(CallsOf(VESK_SERVICE_BITDATA, 2).size(), 2u);           // one Create per value
  EXPECT_EQ(CallsOf(VESK_SERVICE_BITDATA, 7).size(), 1u);           // DestroyManyBitData
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 2).size(), 1u);  // DestroyMany
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 3).size(), 0u);  // no Flush
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 8).size(), 0u);  // no value read
}

// Bit values are created before the library is asked to write, so they must be released on two
// failure paths: when the batch is refused, and when creating a value fails halfway.
TEST_F(RegisterServiceTest, ARefusedMsrWriteBatchStillDestroysItsValues) {
  const std::array<std::uint32_t, 2> msrs = {kStar, kLstar};
  const std::array<std::uint64_t, 2> values = {0x10, 0x20};
  // Slot 3 is the batch write of MSRs. Both values exist by the time it is called and refused.
  VeskSim_FailAlways(VESK_SERVICE_REGISTER, 3, VESK_E_INVALID_STATE, "target asleep");
  ExpectLibraryFailure(
      [&] { registers->WriteMsrs(haltedThread, msrs.data(), 2, values.data()); }, 54,
      "target asleep",
      "InnerPtr()->WriteMsrs(did, regAddrs, valuesBitData.data(), operationTokens.data(), "
      "numRegs)");
  EXPECT_EQ(CallsOf(VESK_SERVICE_BITDATA, 7).size(), 1u);  // DestroyManyBitData
  // A failing create (of the second value) destroys the values as well.
  VeskSim_ClearRules();
  VeskSim_Rule secondCreate;
  // The rule counts creates from the moment it is added: the refused batch already made two, and
  // still it is the second create of the next batch that fails.
  VeskSim_InitRule(&secondCreate, VESK_SERVICE_BITDATA, 2);
  secondCreate.match = VESKSIM_MATCH_NTH;
  secondCreate.nth = 2;
  secondCreate.action = VESKSIM_ACTION_FAIL;
  secondCreate.error = VESK_E_INVALID_PARAMETER;
  std::strcpy(secondCreate.message, "bad value");
  VeskSim_AddRule(&secondCreate);
  ExpectFailure([&] { registers->WriteMsrs(haltedThread, msrs.data(), 2, values.data()); }, 1,
                "bad value");
  // The call log was not cleared in between, so this is one release from the refused batch and one
  // from the failed create.
  EXPECT_EQ(CallsOf(VESK_SERVICE_BITDATA, 7).size(), 2u);
  EXPECT_EQ(CallsOf(VESK_SERVICE_REGISTER, 3).size(), 1u);  // only the refused batch
}

TEST_F(RegisterServiceTest, EmptyBatchesMakeNoLibraryCallAndAskNoThread) {
  std::vector<std::uint64_t> values;
  ExpectNoLibraryCall([&] {
    // An unknown thread and null pointers are accepted with a count of 0. The same thread with one
    // item gives code 56, so the count must be tested before the thread is looked up.
    registers->ReadRegs(kUnknownDevice, nullptr, 0, values);
    registers->ReadMsrs(kUnknownDevice, nullptr, 0, values);
    registers->WriteMsrs(kUnknownDevice, nullptr, 0, nullptr);
  });
  EXPECT_TRUE(values.empty());
}

// One row for the instruction pointer test: the register name asked for, the segment state, and
// the value expected. The fields are filled by position, so their order matters to the table.
struct QovCase {
  const char* name;
  std::uint64_t cs;
  std::uint64_t ldtSelector;
  std::uint64_t ldtBase;
  std::uint64_t expected;
};

// Bit 2 of a selector picks the table: 0x0F has it set and means the LDT, 0x10 has it clear and
// means the GDT. The base is added when that bit is set and both the LDT selector and the LDT base
// are non-zero, giving 0x401000 + 0x20000 = 0x421000. In the other rows the plain 0x401000 comes
// back.
TEST_F(RegisterServiceTest, InstructionPointerForQovAddsTheCsBaseOnlyForCodeInAPresentLdt) {
  constexpr std::uint64_t kIp = 0x401000;
  constexpr std::uint64_t kCsBase = 0x20000;
  const QovCase cases[] = {
      {"rip", 0x0F, 0x28, 0x1000, kIp + kCsBase},  // table indicator set, LDT present
      {"eip", 0x0F, 0x28, 0x1000, kIp + kCsBase}, {"rip", 0x10, 0x28, 0x1000, kIp},  // GDT selector
      {"rip", 0x0F, 0x00, 0x1000, kIp},  // no LDT selector
      {"rip", 0x0F, 0x28, 0x0000, kIp},  // no LDT base
  };
  for (const QovCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.name << " cs " << c.cs << " ldt " << c.ldtSelector << "/" << c.ldtBase);
    SetRegister(haltedThread, "rip", kIp);
    SetRegister(haltedThread, "cs", c.cs);
    SetRegister(haltedThread, "ldtsel", c.ldtSelector);
    SetRegister(haltedThread, "ldtbas", c.ldtBase);
    // The base is non-zero in every row, so a row that expects the plain pointer would show a base
    // added by mistake.
    SetRegister(haltedThread, "csbas", kCsBase);
    // Cleared after the registers are prepared, so that the log holds the calls of this row alone.
    VeskSim_ClearCallLog();
    std::uint64_t value = 0;
    registers->ReadRegisterForQOV(haltedThread, c.name, &value);
    EXPECT_EQ(value, c.expected);
    // The five registers are fetched in one batch even when the base is not needed in the end.
    const auto batches = CallsOf(VESK_SERVICE_REGISTER, 6);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].args[2], 5u);  // instruction pointer, cs, ldtsel, ldtbas, csbas
  }
}

TEST_F(RegisterServiceTest, QovReadsAnyOtherNameAsOneRegister) {
  // The state is that of a row above in which the base is added, so the spelling of the name is
  // the one reason why it is not added here.
  SetRegister(haltedThread, "rip", 0x1234);
  SetRegister(haltedThread, "cs", 0x0F);
  SetRegister(haltedThread, "ldtsel", 0x28);
  SetRegister(haltedThread, "ldtbas", 0x1000);
  SetRegister(haltedThread, "csbas", 0x20000);
  std::uint64_t value = 0;
  // The test of the name is case-sensitive: "RIP" is read as it is (and the library, which
  // knows lower-case names only, refuses it; the failure is logged under this method).
  ExpectLibraryFailure([&] { registers->ReadRegisterForQOV(haltedThread, "RIP", &value); }, 52,
                       "Unknown register: RIP",
                       "InnerPtr()->ReadRegister( did, regName.c_str(), &rcpt.Handle)");
  EXPECT_EQ(CallsOf(VESK_SERVICE_REGISTER, 6).size(), 0u);
  const auto reads = CallsOf(VESK_SERVICE_REGISTER, 4);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_STREQ(reads[0].text, "RIP");
  const auto lines = LinesContaining("VESK call failed: ");
  // One line means that the failure is logged once, not again by a nested read.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("KOLTVESK::RegisterService::ReadRegisterForQOV"), std::string::npos);
}

TEST_F(RegisterServiceTest, EveryThreadOperationRequiresAKnownHaltedThreadBeforeAnyLibraryCall) {
  std::uint64_t value = 0;
  std::uint32_t value32 = 0;
  std::vector<std::uint64_t> values;
  const std::array<const char*, 1> names = {"rax"};
  const std::array<std::uint32_t, 1> msrs = {kEfer};
  const std::array<std::uint64_t, 1> msrValues = {0};
  // Each operation takes the thread as its parameter, so the loop can try it with both an unknown
  // and a running thread. A new thread operation of the service needs a row here.
  const std::function<void(std::uint32_t)> operations[] = {
      [&](std::uint32_t did) { registers->ReadRegister(did, "rax", &value); },
      [&](std::uint32_t did) { registers->ReadRegisterForQOV(did, "rip", &value); },
      [&](std::uint32_t did) { registers->ReadRegs(did, names.data(), 1, values); },
      [&](std::uint32_t did) { registers->WriteRegister(did, "rax", 0); },
      [&](std::uint32_t did) { registers->ReadMsr(did, kEfer, &value); },
      [&](std::uint32_t did) { registers->WriteMsr(did, kEfer, 0); },
      [&](std::uint32_t did) { registers->ReadMsrs(did, msrs.data(), 1, values); },
      [&](std::uint32_t did) { registers->WriteMsrs(did, msrs.data(), 1, msrValues.data()); },
      [&](std::uint32_t did) { registers->ReadCpuidValue(did, 0, 0, 0, &value32); },
  };
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    SCOPED_TRACE(i);
    // An unknown thread gives 56 and a known but running one gives 36, so callers can tell the two
    // apart.
    ExpectRefusedWithoutLibraryCall([&] { operations[i](kUnknownDevice); }, 56);
    ExpectRefusedWithoutLibraryCall([&] { operations[i](runningThread); }, 36);
  }
  // The batch reads ran in the loop as well and must not have appended placeholders before they
  // were refused.
  EXPECT_TRUE(values.empty());
}

TEST_F(RegisterServiceTest, LibraryFailuresCarryTheMappedCodeAndTheLibrarysMessage) {
  std::uint64_t value = 0;
  std::uint32_t value32 = 0;
  // Ties a library slot to the service method that must reach it and to the call text expected in
  // the failure.
  struct Row {
    std::uint32_t slot;
    const char* callText;
    std::function<void()> call;
  };
  const Row rows[] = {
      {4, "InnerPtr()->ReadRegister( did, regName.c_str(), &rcpt.Handle)",
       [&] { registers->ReadRegister(haltedThread, "rax", &value); }},
      {5, "InnerPtr()->WriteRegister( did, regName.c_str(), &bitData.Value, &rcpt.Handle)",
       [&] { registers->WriteRegister(haltedThread, "rax", 1); }},
      {0, "InnerPtr()->ReadMsr( did, regAddr, &rcpt.Handle)",
       [&] { registers->ReadMsr(haltedThread, kEfer, &value); }},
      {1, "InnerPtr()->WriteMsr( did, regAddr, &bitData.Value, &rcpt.Handle)",
       [&] { registers->WriteMsr(haltedThread, kEfer, 0); }},
      {8, "InnerPtr()->ReadCPUIDValue( did, inputEax, inputEcx, whichRegister, &rcpt.Handle)",
       [&] { registers->ReadCpuidValue(haltedThread, 0, 0, 0, &value32); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.callText);
    // The rule is removed at the end of the round, so one rule is active at a time.
    const std::uint32_t rule =
        VeskSim_FailAlways(VESK_SERVICE_REGISTER, row.slot, VESK_E_TIMEOUT, "probe timed out");
    ExpectLibraryFailure(row.call, 33, "probe timed out", row.callText);
    VeskSim_RemoveRule(rule);
  }
}

}  // namespace
