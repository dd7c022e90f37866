/*
 * Checks how a processor's execution mode is decided from EFLAGS, CR0, the CS limit or access
 * rights, CR4 and EFER, where a register is read only if the earlier ones leave the mode open. A
 * fake target is loaded with register values, the decision runs through its reader functions, and
 * the recorded calls are compared with the expected ones. The static form reports a failure by
 * exception, while the virtual form turns the same failure into a return code, a last error text
 * and log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"
#include "tests/core/DefaultObjectExpectations.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/FakeKOLT.h"

namespace {

constexpr uint32_t kEfer = 0xC0000080;
// Bit masks for the registers loaded below: VM is bit 17 of EFLAGS, PE and PG are bits 0 and 31 of
// CR0, PAE is bit 5 of CR4, and D and L are bits 14 and 13 of the CS access rights.
constexpr uint64_t kVm = 1ull << 17;
constexpr uint64_t kPe = 0x1;
constexpr uint64_t kPePg = 0x80000001;
constexpr uint64_t kPae = 0x20;
constexpr uint64_t kD = 1ull << 14;
constexpr uint64_t kL = 1ull << 13;

// The texts under which the fake target records each read. They serve both as expected call lists
// and as keys that make one chosen read fail or throw, so they have to match the recorded form.
const std::string kEflags = "ReadRegister(25)";
const std::string kCr0 = "ReadRegister(57)";
const std::string kCsLimit = "ReadRegister(33)";
const std::string kCsRights = "ReadRegister(31)";
const std::string kCr4 = "ReadRegister(61)";
const std::string kEferRead = "ReadKUExtendedRegister(msr 0xc0000080)";

// One row of register contents with the mode they must give. All rows but the first leave EFLAGS
// out and rely on it reading back with VM clear.
struct ModeCase {
  const char* name;
  std::map<kolt_e_regid, uint64_t> registers;
  uint64_t efer;
  uint32_t mode;
  std::vector<std::string> reads;  // exactly the reads the decision needs, in order
};

// Found by argument-dependent lookup, so it must stay in the namespace of the row type. Without it
// a failing test would print the row as raw bytes instead of its name.
void PrintTo(const ModeCase& row, std::ostream* out) {
  *out << row.name;
}

class ExecutionModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ExecutionModeTest, DecidesFromTheRegistersItNeeds) {
  const ModeCase& c = GetParam();
  FakeKOLT target;
  target.SetRegisters(c.registers);
  target.SetMsr(kEfer, c.efer);

  // No row expects 99, so a call that returns success without storing a mode is caught.
  uint32_t mode = 99;
  EXPECT_EQ(CKOLTDefault::GetCpuExecutionMode(&mode, target.Reader(), target.ExtendedReader()),
            KOLT_OK);
  EXPECT_EQ(mode, c.mode);
  // Comparing the whole list fails on a surplus read and on a changed order, not just on a missing
  // read.
  EXPECT_EQ(target.Calls(), c.reads);
}

// The rows go from the shortest path to the longest. EFER 0x500 has LME (bit 8) and LMA (bit 10)
// set. 0x100 has LME alone and stays in mode 4, and 0xD01 adds bits 0 and 11, which must not
// matter. Once long mode is active, L wins over D and gives 8; with L clear, D chooses between 7
// and 6.
INSTANTIATE_TEST_SUITE_P(
    Modes, ExecutionModeTest,
    ::testing::Values(ModeCase{"Virtual8086WhateverCr0Holds",
                               {{KOLT_REG_EFLAGS, kVm}, {KOLT_REG_CR0, kPePg}},
                               0x500,
                               5,
                               {kEflags}},
                      ModeCase{"RealWith64KiBLimit",
                               {{KOLT_REG_CR0, 0}, {KOLT_REG_CS_LIMIT, 0xFFFF}},
                               0,
                               1,
                               {kEflags, kCr0, kCsLimit}},
                      ModeCase{"RealWithBigLimit",
                               {{KOLT_REG_CR0, 0}, {KOLT_REG_CS_LIMIT, 0xFFFFFFFF}},
                               0,
                               2,
                               {kEflags, kCr0, kCsLimit}},
                      ModeCase{"Protected32PagingOff",
                               {{KOLT_REG_CR0, kPe}, {KOLT_REG_CS_AR, kD}},
                               0x500,
                               4,
                               {kEflags, kCr0, kCsRights}},
                      ModeCase{"Protected16PaeOff",
                               {{KOLT_REG_CR0, kPePg}, {KOLT_REG_CS_AR, 0}, {KOLT_REG_CR4, 0}},
                               0x500,
                               3,
                               {kEflags, kCr0, kCsRights, kCr4}},
                      ModeCase{"Protected32PaeOff",
                               {{KOLT_REG_CR0, kPePg}, {KOLT_REG_CS_AR, kD}, {KOLT_REG_CR4, 0}},
                               0x500,
                               4,
                               {kEflags, kCr0, kCsRights, kCr4}},
                      ModeCase{"Protected32LmeWithoutLma",
                               {{KOLT_REG_CR0, kPePg}, {KOLT_REG_CS_AR, kD}, {KOLT_REG_CR4, kPae}},
                               0x100,
                               4,
                               {kEflags, kCr0, kCsRights, kCr4, kEferRead}},
                      ModeCase{
                          "SixtyFourBitEvenWithD",
                          {{KOLT_REG_CR0, kPePg}, {KOLT_REG_CS_AR, kL | kD}, {KOLT_REG_CR4, kPae}},
                          0x500,
                          8,
                          {kEflags, kCr0, kCsRights, kCr4, kEferRead}},
                      ModeCase{"Compatibility32",
                               {{KOLT_REG_CR0, kPePg}, {KOLT_REG_CS_AR, kD}, {KOLT_REG_CR4, kPae}},
                               0xD01,
                               7,
                               {kEflags, kCr0, kCsRights, kCr4, kEferRead}},
                      ModeCase{"Compatibility16",
                               {{KOLT_REG_CR0, kPePg}, {KOLT_REG_CS_AR, 0}, {KOLT_REG_CR4, kPae}},
                               0x500,
                               6,
                               {kEflags, kCr0, kCsRights, kCr4, kEferRead}}),
    CaseName());

// One read that is made to fail, with the error code and detail text it must produce. The CR0
// value chooses the branch, because a read that is never reached cannot fail.
struct ModeFailureCase {
  const char* name;
  uint64_t cr0;
  std::string failingRead;
  KoltErrorCode code;
  std::string detail;
};

void PrintTo(const ModeFailureCase& row, std::ostream* out) {
  *out << row.name;
}

class ExecutionModeFailureTest : public ::testing::TestWithParam<ModeFailureCase> {};

TEST_P(ExecutionModeFailureTest, NamesTheRegisterThatCouldNotBeRead) {
  const ModeFailureCase& c = GetParam();
  FakeKOLT target;
  // With CR0 at kPePg these values follow the longest path down to the EFER read. The row with CR0
  // at 0 turns off to the CS limit instead.
  target.SetRegisters({{KOLT_REG_CR0, c.cr0}, {KOLT_REG_CS_AR, kL}, {KOLT_REG_CR4, kPae}});
  target.SetMsr(kEfer, 0x500);
  target.FailCall(c.failingRead);

  // Starting from 99 proves that the 0 expected below was stored by the call and was not there
  // before.
  uint32_t mode = 99;
  const auto thrown = ThrownKolt(
      [&] { CKOLTDefault::GetCpuExecutionMode(&mode, target.Reader(), target.ExtendedReader()); });
  // Stops the test here if nothing was thrown, since the next lines dereference the optional.
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->first, c.code);
  EXPECT_EQ(thrown->second, c.detail);
  EXPECT_EQ(mode, 0u) << "a failed decision leaves the mode unknown";
}

// A failed register read carries code 51 and a failed MSR read carries 47. The detail names the
// register, so two failures with the same code can still be told apart.
INSTANTIATE_TEST_SUITE_P(
    Failures, ExecutionModeFailureTest,
    ::testing::Values(ModeFailureCase{"Eflags", kPePg, kEflags, 51, "Reg - EFLAGS"},
                      ModeFailureCase{"Cr0", kPePg, kCr0, 51, "Reg - CR0"},
                      ModeFailureCase{"CsLimit", 0, kCsLimit, 51, "Reg - CSLIM"},
                      ModeFailureCase{"CsRights", kPePg, kCsRights, 51, "Reg - CSATR"},
                      ModeFailureCase{"Cr4", kPePg, kCr4, 51, "Reg - CR4"},
                      ModeFailureCase{"Efer", kPePg, kEferRead, 47, "MSR - KU32_EFER"}),
    CaseName());

TEST(ExecutionModeStaticTest, NullModeAndAccessFunctionExceptions) {
  FakeKOLT target;
  const auto nullMode = ThrownKolt([&] {
    CKOLTDefault::GetCpuExecutionMode(nullptr, target.Reader(), target.ExtendedReader());
  });
  ASSERT_TRUE(nullMode.has_value());
  // The detail is the name of the offending parameter, not a register.
  EXPECT_EQ(*nullMode, std::make_pair(KoltErrorCode{1}, std::string("pMode")));

  // An access function's own exception passes through unchanged.
  target.ThrowOnCall(kCr0, KOLTStdException(30, "probe gone"));
  uint32_t mode = 0;
  const auto passed = ThrownKolt(
      [&] { CKOLTDefault::GetCpuExecutionMode(&mode, target.Reader(), target.ExtendedReader()); });
  ASSERT_TRUE(passed.has_value());
  EXPECT_EQ(*passed, std::make_pair(KoltErrorCode{30}, std::string("probe gone")));
}

// The virtual operation reads through the object's own slots and keeps every failure inside.
TEST(ExecutionModeVirtualTest, BindsOwnSlotsAndTurnsFailuresIntoTheLastError) {
  // Has to exist before the failing call, whose messages are looked up at the end.
  KoltLogCapture log;
  FakeKOLT target;
  target.SetRegisters({{KOLT_REG_CR0, kPePg}, {KOLT_REG_CS_AR, kL}, {KOLT_REG_CR4, kPae}});
  target.SetMsr(kEfer, 0x500);

  uint32_t mode = 0;
  EXPECT_EQ(target.GetCpuExecutionMode(&mode), KOLT_OK);
  EXPECT_EQ(mode, 8u);
  // The five reads are EFLAGS, CR0, CS rights, CR4 and EFER. Seeing them in the object's own call
  // record shows that the virtual form went through its own read operations.
  EXPECT_EQ(target.Calls().size(), 5u);

  target.FailCall(kCr4);
  EXPECT_EQ(target.GetCpuExecutionMode(&mode), KOLT_FAILED);
  const char* text = nullptr;
  // Must succeed before the text is compared, because the pointer starts out null.
  ASSERT_EQ(target.GetLastError(&text), KOLT_OK);
  EXPECT_STREQ(text, "Unable to read target register: Reg - CR4");

  // Collected only after GetLastError, because that call logs the third expected line itself.
  const std::vector<std::string> logged = LoggedTexts(log.Lines());
  const std::vector<std::string> expected = {
      "CKOLTDefault::GetCpuExecutionMode: Exception thrown!",
      "CKOLTDefault::GetCpuExecutionMode: OUTERMOST EXCEPTION CAUGHT: Unable to read target "
      "register: Reg - CR4",
      "CKOLTDefault::GetLastError: Returning error string: Unable to read target register: Reg - "
      "CR4"};
  // Each line only has to be present; other log lines and their order are left open.
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(logged.begin(), logged.end(), line), logged.end()) << line;
  }
}

}  // namespace
