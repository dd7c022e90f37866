/*
 * Exercises register, MSR and CPUID access through the register service. Values travel in bit data
 * records on the way in and in receipts on the way out, and the Read and Write helpers wrap that
 * exchange for single registers. Tests that work on MSRs or batches handle the tokens themselves,
 * because a batch call can succeed while one of its items carries an error. State is also set or
 * checked directly through the simulator's control functions, so that a read and a write are not
 * only tested against each other.
 */
#include <cstdio>
#include <string>

#include "tests/sim/SimTestFixture.h"

namespace {

class Registers : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
    registers = Fetch<Service_Register>(VESK_SERVICE_REGISTER);
    receipts = Fetch<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
    bits = Fetch<Service_BitData>(VESK_SERVICE_BITDATA);
  }
  void TearDown() override {
    // Counted before the base class resets the library, so a receipt that a test forgot still
    // shows.
    EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
    SimTest::TearDown();
  }

  // Returns the error of the read call and leaves value untouched in that case. A getter that
  // fails is reported as a test failure instead.
  VESK_ERROR Read(uint32_t did, const char* name, uint64_t* value) {
    VESK_RECEIPT receipt = 0;
    const VESK_ERROR error = registers->ReadRegister(did, name, &receipt);
    if (error != 0) return error;
    EXPECT_EQ(receipts->GetValueAsUInt64(receipt, value), 0u);
    receipts->Destroy(receipt);
    return 0;
  }

  VESK_ERROR Write(uint32_t did, const char* name, uint64_t value) {
    VESK_BitData data{16, 0, 0};
    // The record is 64 bits wide whatever the register's width, so writing "ah" also passes a
    // 64-bit value.
    EXPECT_EQ(bits->Create(&data, 64, value), 0u);
    VESK_RECEIPT receipt = 0;
    const VESK_ERROR error = registers->WriteRegister(did, name, &data, &receipt);
    // A refused write may give no receipt, while the bit data has to be destroyed on either path.
    if (receipt != 0) receipts->Destroy(receipt);
    bits->Destroy(&data);
    return error;
  }

  const Service_Register* registers = nullptr;
  const Service_OperationReceipt* receipts = nullptr;
  const Service_BitData* bits = nullptr;
};

TEST_F(Registers, AliasesShareTheirRegister) {
  ASSERT_EQ(Write(1, "rax", 0x1122334455667788ull), 0u);
  struct Case {
    const char* name;
    uint64_t value;
  } cases[] = {{"eax", 0x55667788}, {"ax", 0x7788}, {"al", 0x88}, {"ah", 0x77}};
  for (const auto& c : cases) {
    uint64_t value = 0;
    EXPECT_EQ(Read(1, c.name, &value), 0u) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  // A 32-bit write clears the upper half; 8- and 16-bit writes merge.
  ASSERT_EQ(Write(1, "ah", 0xAB), 0u);
  uint64_t rax = 0;
  EXPECT_EQ(Read(1, "rax", &rax), 0u);
  // Only bits 8 to 15 changed: 0x7788 became 0xAB88.
  EXPECT_EQ(rax, 0x112233445566AB88ull);
  ASSERT_EQ(Write(1, "eax", 0xCAFE), 0u);
  EXPECT_EQ(Read(1, "rax", &rax), 0u);
  EXPECT_EQ(rax, 0xCAFEu);

  ASSERT_EQ(Write(1, "eip", 0x1234), 0u);
  uint64_t rip = 0;
  EXPECT_EQ(Read(1, "rip", &rip), 0u);
  EXPECT_EQ(rip, 0x1234u);
  ASSERT_EQ(Write(1, "rflags", 0x246), 0u);
  uint64_t fl = 0;
  EXPECT_EQ(Read(1, "fl", &fl), 0u);
  EXPECT_EQ(fl, 0x246u);
  // The MMX registers overlay the low 64 bits of the x87 registers, so a value written as st3
  // reads back as mm3.
  ASSERT_EQ(Write(1, "st3", 0x77), 0u);
  uint64_t mm3 = 0;
  EXPECT_EQ(Read(1, "mm3", &mm3), 0u);
  EXPECT_EQ(mm3, 0x77u);
}

TEST_F(Registers, EveryNameTheSystemUsesIsKnown) {
  const char* names[] = {"cs",    "csar",   "csbas", "cslim",  "gsbas",  "hsar",   "cr0",
                         "cr4",   "cr8",    "dr7",   "gdtbas", "idtlim", "ldtsel", "ldtar",
                         "tr",    "tssbas", "fcs",   "fea",    "st7",    "pdr",    "fop",
                         "xmm15", "mxcsr",  "ymm0",  "r15",    "rflags", "di",     "bp"};
  for (const char* name : names) {
    uint64_t value = 0;
    EXPECT_EQ(Read(3, name, &value), 0u) << name;
  }
  uint64_t value = 0;
  // Names are case-sensitive.
  EXPECT_EQ(Read(3, "RAX", &value), VESK_E_REGISTER_NOT_SUPPORTED);
  EXPECT_EQ(Read(3, "r16", &value), VESK_E_REGISTER_NOT_SUPPORTED);
  EXPECT_EQ(Write(3, "bogus", 1), VESK_E_REGISTER_NOT_SUPPORTED);
}

TEST_F(Registers, EferIsTheMsr) {
  uint64_t efer = 0;
  ASSERT_EQ(Read(1, "efer", &efer), 0u);
  // The default has bits 0, 8, 10 and 11 set; the write below drops bit 11, which shows that the
  // register name and MSR 0xC0000080 share one value.
  EXPECT_EQ(efer, 0xD01u);
  ASSERT_EQ(Write(1, "efer", 0x501), 0u);
  uint64_t msr = 0;
  ASSERT_EQ(VeskSim_GetMsr(1, 0xC0000080, &msr), 1u);
  EXPECT_EQ(msr, 0x501u);
}

TEST_F(Registers, MsrsAndCpuid) {
  VeskSim_SetMsr(2, 0x10, 0xABCDEF);
  VESK_RECEIPT receipt = 0;
  ASSERT_EQ(registers->ReadMsr(2, 0x10, &receipt), 0u);
  uint64_t value = 0;
  EXPECT_EQ(receipts->GetValueAsUInt64(receipt, &value), 0u);
  EXPECT_EQ(value, 0xABCDEFu);
  receipts->Destroy(receipt);
  // An MSR that has no value is refused by the call itself, and no receipt is left to destroy.
  EXPECT_EQ(registers->ReadMsr(2, 0x12345, &receipt), VESK_E_REGISTER_NOT_SUPPORTED);

  VESK_BitData data{16, 0, 0};
  ASSERT_EQ(bits->Create(&data, 64, 0x99), 0u);
  ASSERT_EQ(registers->WriteMsr(2, 0x10, &data, &receipt), 0u);
  receipts->Destroy(receipt);
  bits->Destroy(&data);
  ASSERT_EQ(VeskSim_GetMsr(2, 0x10, &value), 1u);
  EXPECT_EQ(value, 0x99u);

  VeskSim_SetCpuid(2, 7, 1, 0xA, 0xB, 0xC, 0xD);
  // The index picks the four words in the order they were set, so index 2 gives 0xC. Index 4 is
  // out of range.
  for (uint32_t reg = 0; reg < 4; ++reg) {
    ASSERT_EQ(registers->ReadCPUIDValue(2, 7, 1, reg, &receipt), 0u);
    uint32_t word = 0;
    EXPECT_EQ(receipts->GetValueAsUInt32(receipt, &word), 0u);
    EXPECT_EQ(word, 0xAu + reg);
    receipts->Destroy(receipt);
  }
  EXPECT_EQ(registers->ReadCPUIDValue(2, 7, 1, 4, &receipt), VESK_E_INVALID_PARAMETER);
}

TEST_F(Registers, BatchItemsFailOnlyWhenTheirTokenIsRead) {
  VeskSim_SetRegister(1, "rbx", 7);
  const char* names[3] = {"rbx", "nonsense", "rip"};
  VESK_RECEIPT tokens[3] = {};
  // The unknown name does not fail the call. Its error waits in the second token, and the items
  // around it are read normally.
  ASSERT_EQ(registers->ReadRegisters(1, names, tokens, 3), 0u);
  uint64_t values[3] = {};
  EXPECT_EQ(receipts->GetValueAsUInt64(tokens[0], &values[0]), 0u);
  EXPECT_EQ(receipts->GetValueAsUInt64(tokens[1], &values[1]), VESK_E_REGISTER_NOT_SUPPORTED);
  EXPECT_EQ(receipts->GetValueAsUInt64(tokens[2], &values[2]), 0u);
  EXPECT_EQ(values[0], 7u);
  EXPECT_EQ(values[2], VESKSIM_DEFAULT_RIP);
  // The token that carries the error is still a live receipt and has to be destroyed with the
  // others.
  EXPECT_EQ(receipts->DestroyMany(tokens, 3), 0u);
}

TEST_F(Registers, RuleFailsOneTokenOfAnMsrBatch) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_REGISTER, 2);
  rule.match = VESKSIM_MATCH_TOKEN;
  // Token indexes start at zero. The first two items read the same MSR, so only the position can
  // explain why the second one fails.
  rule.tokenIndex = 1;
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = VESK_E_TIMEOUT;
  std::snprintf(rule.message, sizeof rule.message, "item timed out");
  VeskSim_AddRule(&rule);
  const uint32_t msrs[3] = {0x1B, 0x1B, 0xC0000080};
  VESK_RECEIPT tokens[3] = {};
  ASSERT_EQ(registers->ReadMsrs(1, msrs, tokens, 3), 0u);
  uint64_t value = 0;
  EXPECT_EQ(receipts->GetValueAsUInt64(tokens[0], &value), 0u);
  EXPECT_EQ(receipts->GetValueAsUInt64(tokens[1], &value), VESK_E_TIMEOUT);
  EXPECT_STREQ(VESK_GetLastErrorMessage(VESK_E_TIMEOUT), "item timed out");
  EXPECT_EQ(receipts->GetValueAsUInt64(tokens[2], &value), 0u);
  EXPECT_EQ(value, 0xD01u);
  receipts->DestroyMany(tokens, 3);
}

TEST_F(Registers, AnUnreadableMsrFailsAloneAndInBatches) {
  VeskSim_Rule rule;
  // Matching any function lets one rule cover both the single read, which fails at once, and the
  // batch read, which fails only when the token is read.
  VeskSim_InitRule(&rule, VESK_SERVICE_REGISTER, VESKSIM_ANY);
  rule.match = VESKSIM_MATCH_MSR;
  rule.msr = 0x1B;
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = VESK_E_REGISTER_NOT_SUPPORTED;
  VeskSim_AddRule(&rule);
  VESK_RECEIPT receipt = 0;
  EXPECT_EQ(registers->ReadMsr(1, 0x1B, &receipt), VESK_E_REGISTER_NOT_SUPPORTED);
  const uint32_t msrs[2] = {0xC0000080, 0x1B};
  VESK_RECEIPT tokens[2] = {};
  ASSERT_EQ(registers->ReadMsrs(1, msrs, tokens, 2), 0u);
  uint64_t value = 0;
  EXPECT_EQ(receipts->GetValueAsUInt64(tokens[0], &value), 0u);
  EXPECT_EQ(receipts->GetValueAsUInt64(tokens[1], &value), VESK_E_REGISTER_NOT_SUPPORTED);
  receipts->DestroyMany(tokens, 2);
}

TEST_F(Registers, WriteMsrsStoresEachValue) {
  // Both start at zero, so the 6 found later must come from WriteMsrs.
  VeskSim_SetMsr(1, 0x20, 0);
  VeskSim_SetMsr(1, 0x21, 0);
  VESK_BitData values[2] = {};
  // Create refuses a record with the wrong size field, and these start out all zero, so the sizes
  // have to be filled in first.
  ASSERT_EQ(bits->InitBitDataArray(values, 2, 16), 0u);
  ASSERT_EQ(bits->Create(&values[0], 64, 5), 0u);
  ASSERT_EQ(bits->Create(&values[1], 64, 6), 0u);
  const uint32_t msrs[2] = {0x20, 0x21};
  VESK_RECEIPT tokens[2] = {};
  ASSERT_EQ(registers->WriteMsrs(1, msrs, values, tokens, 2), 0u);
  EXPECT_EQ(bits->DestroyManyBitData(values, 2), 0u);
  EXPECT_EQ(receipts->DestroyMany(tokens, 2), 0u);
  uint64_t value = 0;
  VeskSim_GetMsr(1, 0x21, &value);
  EXPECT_EQ(value, 6u);
  EXPECT_EQ(VeskSim_LiveBitData(), 0u);
}

TEST_F(Registers, RuleByRegisterNameAndDevice) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_REGISTER, 4);
  // Both conditions must hold: cr0 on device 2 fails, while cr0 on device 1 and cr4 on device 2
  // still read.
  rule.match = VESKSIM_MATCH_TEXT | VESKSIM_MATCH_DEVICE;
  std::snprintf(rule.text, sizeof rule.text, "cr0");
  rule.deviceId = 2;
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = VESK_E_REGISTER_NOT_SUPPORTED;
  VeskSim_AddRule(&rule);
  uint64_t value = 0;
  EXPECT_EQ(Read(2, "cr0", &value), VESK_E_REGISTER_NOT_SUPPORTED);
  EXPECT_EQ(Read(1, "cr0", &value), 0u);
  EXPECT_EQ(Read(2, "cr4", &value), 0u);
}

}  // namespace
