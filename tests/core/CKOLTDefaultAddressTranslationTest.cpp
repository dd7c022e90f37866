/*
 * Checks how a segment and an offset become a linear address in protected and in real mode, first
 * through the static rules and then through an object's operations. A fake target supplies
 * registers and memory and logs its accesses, so the table-driven tests compare the result and
 * also the exact sequence of reads. Other tests make a single access fail or throw; the object's
 * operations answer such a case with a failed result and, in some cases, a last error text.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"
#include "tests/core/DefaultObjectExpectations.h"
#include "tests/support/FakeKOLT.h"

namespace {

// The thirteen reads of the protected-mode rule: six selectors, six bases, the GDT base.
const std::vector<std::string> kSegmentReads = {
    "ReadRegister(30)", "ReadRegister(34)", "ReadRegister(38)", "ReadRegister(42)",
    "ReadRegister(46)", "ReadRegister(50)", "ReadRegister(32)", "ReadRegister(36)",
    "ReadRegister(40)", "ReadRegister(44)", "ReadRegister(48)", "ReadRegister(52)",
    "ReadRegister(70)"};

// Takes the first list by value, so kSegmentReads is extended in a copy and stays unchanged for
// the other rows.
std::vector<std::string> Then(std::vector<std::string> calls,
                              const std::vector<std::string>& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

// Flat segments in registers: CS 0x10, DS/SS/ES 0x18, FS 0x30, GS 0x38, each with its own base;
// GDT at 0x5000, LDT at 0x7000.
const std::map<kolt_e_regid, uint64_t> kSegments = {
    {KOLT_REG_CS, 0x10},         {KOLT_REG_DS, 0x18},         {KOLT_REG_SS, 0x18},
    {KOLT_REG_ES, 0x18},         {KOLT_REG_FS, 0x30},         {KOLT_REG_GS, 0x38},
    {KOLT_REG_CS_BASE, 0x10000}, {KOLT_REG_DS_BASE, 0x20000}, {KOLT_REG_SS_BASE, 0x20000},
    {KOLT_REG_ES_BASE, 0x20000}, {KOLT_REG_FS_BASE, 0x30000}, {KOLT_REG_GS_BASE, 0x40000},
    {KOLT_REG_GDT_BASE, 0x5000}, {KOLT_REG_LDT_BASE, 0x7000}};

// A descriptor whose base is 0xF10B8000 (bytes 2, 3, 4 and 7), the rest of it noise.
const std::vector<uint8_t> kDescriptor = {0xFF, 0xFF, 0x00, 0x80, 0x0B, 0x9A, 0xCF, 0xF1};
// Its base is 0x00330000, so taking entry 5 from the GDT instead of the LDT would give 0x331234
// rather than 0xF10B9234.
const std::vector<uint8_t> kOtherDescriptor = {0xFF, 0xFF, 0x00, 0x00, 0x33, 0x9A, 0xCF, 0x00};

struct ProtectedCase {
  const char* name;
  uint32_t selector;
  std::map<kolt_e_regid, uint64_t> overrides;
  uint64_t linear;
  std::vector<std::string> calls;
};

void PrintTo(const ProtectedCase& row, std::ostream* out) {
  *out << row.name;
}

class ProtectedModeTest : public ::testing::TestWithParam<ProtectedCase> {};

TEST_P(ProtectedModeTest, TakesTheBaseFromRegistersOrTheDescriptorTable) {
  const ProtectedCase& c = GetParam();
  FakeKOLT target;
  target.SetRegisters(kSegments);
  // Comes second so that a row's values replace the common ones; in the other order CS would be
  // 0x10 again in the row that sets it to 0x20.
  target.SetRegisters(c.overrides);
  // An entry lies at the table base plus the selector without its low three bits: 0x5000 + 5 * 8 =
  // 0x5028.
  target.linear.Write(0x5028, kOtherDescriptor);  // GDT entry 5
  target.linear.Write(0x7028, kDescriptor);       // LDT entry 5
  target.linear.Write(0x5040, kDescriptor);       // GDT entry 8

  uint64_t linear = 0;
  EXPECT_EQ(CKOLTDefault::CalculateLinAddrFromProtAddr(c.selector, 0x1234, &linear, target.Reader(),
                                                       target.MemReader()),
            KOLT_OK);
  EXPECT_EQ(linear, c.linear);
  EXPECT_EQ(target.Calls(), c.calls);
}

// Selector 0x23 matches CS 0x20 although DS holds 0x23 exactly, so the low two bits do not count
// and CS is compared first. 0x33 matches FS 0x30 in the same way. 0x40 is in no register, so the
// GDT is read at 0x5000 + 0x40. 0x2F has bit 2 set, which adds a read of the LDT base before the
// descriptor at 0x7028. The thirteen segment reads come first even for a null selector, whose
// result is just the offset.
INSTANTIATE_TEST_SUITE_P(
    Selectors, ProtectedModeTest,
    ::testing::Values(
        ProtectedCase{"NullSelectorIsTheOffset", 0x0003, {}, 0x1234, kSegmentReads},
        ProtectedCase{"CsComparedFirstPrivilegeIgnored",
                      0x0023,
                      {{KOLT_REG_CS, 0x20}, {KOLT_REG_DS, 0x23}},
                      0x10000 + 0x1234,
                      kSegmentReads},
        ProtectedCase{"LaterRegisterMatches", 0x0033, {}, 0x30000 + 0x1234, kSegmentReads},
        ProtectedCase{"GdtDescriptorBase",
                      0x0040,
                      {},
                      0xF10B8000ull + 0x1234,
                      Then(kSegmentReads, {"ReadMem(0:0x5040,8)"})},
        // The table-indicator bit names the LDT: its descriptor, not the GDT's entry 5.
        ProtectedCase{"LdtDescriptorBase",
                      0x002F,
                      {},
                      0xF10B8000ull + 0x1234,
                      Then(kSegmentReads, {"ReadRegister(75)", "ReadMem(0:0x7028,8)"})}),
    CaseName());

// Selector 0x2C is index 5 with the table bit set and equals no segment register, so the
// translation runs on to the LDT base and the descriptor. A selector found in CS would not reach
// those last two steps.
TEST(ProtectedModeFailureTest, AnyFailedReadAnswersFailed) {
  for (const std::string failing : {"ReadRegister(30)", "ReadRegister(52)", "ReadRegister(70)",
                                    "ReadRegister(75)", "ReadMem"}) {
    FakeKOLT target;
    target.SetRegisters(kSegments);
    target.FailCall(failing);
    uint64_t linear = 0;
    EXPECT_EQ(CKOLTDefault::CalculateLinAddrFromProtAddr(0x2C, 0x10, &linear, target.Reader(),
                                                         target.MemReader()),
              KOLT_FAILED)
        << failing;
  }
}

struct RealCase {
  const char* name;
  uint32_t segment;
  uint32_t offset;
  uint64_t cs;
  uint64_t csBase;
  uint64_t linear;
};

void PrintTo(const RealCase& row, std::ostream* out) {
  *out << row.name;
}

class RealModeTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealModeTest, SegmentTimesSixteenUnlessAtTheResetVector) {
  const RealCase& c = GetParam();
  FakeKOLT target;
  // CR0 says protected mode here and the real-mode rule is applied all the same: this operation
  // leaves the choice of mode to its caller.
  target.SetRegisters({{KOLT_REG_CS, c.cs}, {KOLT_REG_CS_BASE, c.csBase}, {KOLT_REG_CR0, 1}});
  uint64_t linear = 0;
  EXPECT_EQ(
      CKOLTDefault::CalculateLinAddrFromRealAddr(c.segment, c.offset, &linear, target.Reader()),
      KOLT_OK);
  EXPECT_EQ(linear, c.linear);
  // Both registers are read whatever the segment; CR0 is not looked at.
  EXPECT_EQ(target.Calls(), (std::vector<std::string>{"ReadRegister(30)", "ReadRegister(32)"}));
}

// The plain row is 0x1234 * 16 + 0x10 = 0x12350. With 0xF000 in CS and a high base, the base
// counts: 0xFFFF0000 + 0xFFF0 = 0xFFFFFFF0. A zero base, or another selector in CS, leads back to
// 0xF0000 + 0xFFF0 = 0xFFFF0.
INSTANTIATE_TEST_SUITE_P(
    Segments, RealModeTest,
    ::testing::Values(RealCase{"Plain", 0x1234, 0x10, 0x0, 0x0, 0x12350},
                      RealCase{"ResetVectorHighBase", 0xF000, 0xFFF0, 0xF000, 0xFFFF0000,
                               0xFFFFFFF0},
                      RealCase{"ResetVectorZeroBase", 0xF000, 0xFFF0, 0xF000, 0, 0xFFFF0},
                      RealCase{"SegmentNotInCs", 0xF000, 0xFFF0, 0x1000, 0xFFFF0000, 0xFFFF0}),
    CaseName());

TEST(RealModeFailureTest, FailedRegisterReadAnswersFailed) {
  FakeKOLT target;
  target.FailCall("ReadRegister(32)");
  uint64_t linear = 0;
  EXPECT_EQ(CKOLTDefault::CalculateLinAddrFromRealAddr(0x10, 0, &linear, target.Reader()),
            KOLT_FAILED);
}

// The dispatching operation and the virtual operations, whose failures end as the last error.
class LinearAddressTest : public ::testing::Test {
 protected:
  std::string LastError() {
    const char* text = nullptr;
    target.GetLastError(&text);
    return text;
  }
  FakeKOLT target;
};

// Bit 0 of CR0 picks the rule. 0x11 has it set, so selector 0x10 takes the CS base: 0x10000 +
// 0x20. 0x10 has it clear, so 0x1234 is multiplied by sixteen.
TEST_F(LinearAddressTest, DispatchesByProtectionEnable) {
  target.SetRegisters(kSegments);
  uint64_t linear = 0;
  target.SetRegister(KOLT_REG_CR0, 0x11);
  EXPECT_EQ(target.CalculateLinAddr(0x10, 0x20, &linear), KOLT_OK);
  EXPECT_EQ(linear, 0x10020u);

  target.SetRegister(KOLT_REG_CR0, 0x10);
  EXPECT_EQ(target.CalculateLinAddr(0x1234, 0x10, &linear), KOLT_OK);
  EXPECT_EQ(linear, 0x12350u);
}

TEST_F(LinearAddressTest, RealModeRefusesOffsetsAbove32Bits) {
  target.SetRegister(KOLT_REG_CR0, 0);
  uint64_t linear = 0;
  EXPECT_EQ(target.CalculateLinAddr(0x10, 0x100000000ull, &linear), KOLT_FAILED);
  EXPECT_EQ(LastError(),
            "Unable to calculate linear address: Processor is executing in real mode, but the "
            "given address is larger than 32 bits: 0x0010:0000000100000000");
}

TEST_F(LinearAddressTest, FailuresByStep) {
  uint64_t linear = 0;
  // CR0 unreadable: failed, and nothing to tell.
  target.FailCall("ReadRegister(57)", KOLT_FAILED, 0);
  EXPECT_EQ(target.CalculateLinAddr(0x10, 0, &linear), KOLT_FAILED);
  EXPECT_EQ(LastError(), "");

  // CR0 can be read on this object, so the failure falls in the segment reads that follow, and the
  // dispatching operation now adds a text of its own.
  FakeKOLT protectedTarget;
  protectedTarget.SetRegisters(kSegments);
  protectedTarget.SetRegister(KOLT_REG_CR0, 1);
  protectedTarget.FailCall("ReadRegister(46)");
  EXPECT_EQ(protectedTarget.CalculateLinAddr(0x10, 0, &linear), KOLT_FAILED);
  const char* text = nullptr;
  protectedTarget.GetLastError(&text);
  EXPECT_STREQ(text, "Unable to calculate linear address");

  // The rules themselves answer failed without an exception: the last error stays empty.
  EXPECT_EQ(protectedTarget.CalculateLinAddrFromProtAddr(0x10, 0, &linear), KOLT_FAILED);
  // The same object held a message from the call before; the empty text shows that it does not
  // outlive the next operation.
  protectedTarget.GetLastError(&text);
  EXPECT_STREQ(text, "");
}

TEST_F(LinearAddressTest, AccessFunctionExceptionsBecomeTheLastError) {
  target.SetRegister(KOLT_REG_CR0, 1);
  target.ThrowOnCall("ReadRegister(30)", KOLTStdException(36));
  uint64_t linear = 0;
  EXPECT_EQ(target.CalculateLinAddrFromProtAddr(0x10, 0, &linear), KOLT_FAILED);
  EXPECT_EQ(LastError(), "Operation not possible while target is running");

  // The static overload lets the same exception pass unchanged.
  const auto thrown = ThrownKolt([&] {
    CKOLTDefault::CalculateLinAddr(0x10, 0, &linear, target.Reader(), target.MemReader());
  });
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->first, 36u);

  // A plain runtime error carries no error code, so it ends as one general text instead of the
  // text that belongs to a code such as 36.
  FakeKOLT other;
  other.ThrowRuntimeErrorOnCall("ReadRegister(32)");
  EXPECT_EQ(other.CalculateLinAddrFromRealAddr(0x10, 0, &linear), KOLT_FAILED);
  const char* text = nullptr;
  other.GetLastError(&text);
  EXPECT_STREQ(text, "Unhandled Runtime Exception");
}

}  // namespace
