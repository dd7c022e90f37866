/*
 * Checks the search for an eight-byte marker at a thread's instruction pointer, and the correction
 * of that pointer for processor types where it stands one byte past the marker. The operation
 * reads CR0, translates the segment and offset to a linear address, reads eight bytes and, for
 * some types, writes the pointer back. The tests follow that path on a fake target: outcomes and
 * accesses first, then real mode and the log, then failures at single steps, and last the object's
 * own operation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"
#include "tests/core/DefaultObjectExpectations.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/FakeKOLT.h"

namespace {

// The bytes at index 0, 6 and 7 must match, while index 5 may hold another value, as the altered
// rows below show.
const std::vector<uint8_t> kStub = {0xF1, 0xEB, 0x03, 0xDE, 0xAD, 0x00, 0x90, 0x90};
constexpr uint16_t kCs = 0x10;

s_KOLTaddr ProgramCounter(uint64_t offset) {
  s_KOLTaddr pc{};
  pc.kind = KOLT_ADDR_SEGMENT_OFFSET;
  pc.offset = offset;
  pc.segment = kCs;
  return pc;
}

// A thread in protected mode whose CS selector is 0x10 with the given base.
void ProtectedThread(FakeKOLT& target, uint64_t csBase) {
  target.SetRegisters({{KOLT_REG_CR0, 0x80000011}, {KOLT_REG_CS, kCs}, {KOLT_REG_CS_BASE, csBase}});
}

// Changes a copy, so kStub stays intact for the other rows. The index is not checked and must be
// below the size of the list.
std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t index, uint8_t value) {
  bytes[index] = value;
  return bytes;
}

// ip is an offset within CS, while stubAt and readAt are linear: with a CS base of 0x10000, ip
// 0x2000 belongs to 0x12000. readAt is separate from stubAt because an adjusted type reads from
// one byte before ip, wherever the stub lies.
struct NotificationCase {
  const char* name;
  uint32_t processorType;
  uint64_t csBase;
  uint64_t ip;
  uint64_t stubAt;  // linear address of the bytes
  std::vector<uint8_t> bytes;
  uint64_t readAt;  // linear address of the 8-byte read
  bool found;
  std::vector<std::string> writes;
};

void PrintTo(const NotificationCase& row, std::ostream* out) {
  *out << row.name;
}

class DebugNotificationTest : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(DebugNotificationTest, FindsTheMarkerAndMovesTheInstructionPointerWhereTheTypeAsks) {
  const NotificationCase& c = GetParam();
  FakeKOLT target;
  ProtectedThread(target, c.csBase);
  target.linear.Write(c.stubAt, c.bytes);

  uint32_t found = 7;
  EXPECT_EQ(CKOLTDefault::CheckForDebugNotification(ProgramCounter(c.ip), &found, c.processorType,
                                                    target.Reader(), target.Writer(),
                                                    target.ExtendedReader(), target.MemReader()),
            KOLT_OK);
  EXPECT_EQ(found, c.found ? static_cast<uint32_t>(KOLT_OK) : 0u);
  std::ostringstream read;
  // Gives text such as ReadMem(0:0x12000,8), the form of the target's log. Comparing the whole
  // list also proves that memory is read just once.
  read << "ReadMem(0:0x" << std::hex << c.readAt << ",8)";
  EXPECT_EQ(target.CallsOf("ReadMem"), std::vector<std::string>{read.str()});
  EXPECT_EQ(target.CallsOf("WriteRegister"), c.writes);
  EXPECT_TRUE(target.CallsOf("ReadKUExtendedRegister").empty());
}

// Types 31 and 28 look one byte before the instruction pointer. From 0x1001 they read at 0x1000,
// find the stub and write 0x1000 back, type 31 to register 184 and type 28 to register 27. From
// 0x1000 type 31 reads at 0xFFF, sees the bytes shifted by one and finds nothing, so nothing is
// written. Type 73 reads at the pointer itself and writes nothing in these rows.
INSTANTIATE_TEST_SUITE_P(
    Stubs, DebugNotificationTest,
    ::testing::Values(
        NotificationCase{"DefaultTypeOnTheStub", 73, 0, 0x1000, 0x1000, kStub, 0x1000, true, {}},
        NotificationCase{"AdjustedTypeOneBytePast",
                         31,
                         0,
                         0x1001,
                         0x1000,
                         kStub,
                         0x1000,
                         true,
                         {"WriteRegister(184=0x1000)"}},
        NotificationCase{"ThirtyTwoBitTypeWritesEip",
                         28,
                         0,
                         0x1001,
                         0x1000,
                         kStub,
                         0x1000,
                         true,
                         {"WriteRegister(27=0x1000)"}},
        NotificationCase{
            "AdjustedTypeExactlyOnTheStub", 31, 0, 0x1000, 0x1000, kStub, 0xFFF, false, {}},
        NotificationCase{
            "ByteFiveTakesAnyValue", 73, 0, 0x1000, 0x1000, With(kStub, 5, 0x77), 0x1000, true, {}},
        NotificationCase{
            "ByteSixMustBeNop", 73, 0, 0x1000, 0x1000, With(kStub, 6, 0x91), 0x1000, false, {}},
        NotificationCase{
            "ByteSevenMustBeNop", 73, 0, 0x1000, 0x1000, With(kStub, 7, 0xCC), 0x1000, false, {}},
        NotificationCase{
            "TrapByteMustBeThere", 73, 0, 0x1000, 0x1000, With(kStub, 0, 0xCC), 0x1000, false, {}},
        NotificationCase{
            "CsBaseDefaultType", 73, 0x10000, 0x2000, 0x12000, kStub, 0x12000, true, {}},
        // The instruction pointer is an offset within CS: it moves back by one from the offset,
        // not to the linear address.
        NotificationCase{"CsBaseAdjustedTypeWritesTheOffset",
                         31,
                         0x10000,
                         0x2001,
                         0x12000,
                         kStub,
                         0x12000,
                         true,
                         {"WriteRegister(184=0x2000)"}}),
    CaseName());

// With bit 0 of CR0 clear the check ends after that one read and still answers KOLT_OK with found
// set to 0. The logged address is the caller's 0x1000, not moved back by one although type 31 is
// an adjusted one.
TEST(DebugNotificationRealModeTest, SkipsWithOneLogLineAndNoMemoryRead) {
  KoltLogCapture log;
  FakeKOLT target;
  target.SetRegisters({{KOLT_REG_CR0, 0}});
  uint32_t found = 7;
  EXPECT_EQ(CKOLTDefault::CheckForDebugNotification(ProgramCounter(0x1000), &found, 31,
                                                    target.Reader(), target.Writer(),
                                                    target.ExtendedReader(), target.MemReader()),
            KOLT_OK);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(target.Calls(), std::vector<std::string>{"ReadRegister(57)"});
  EXPECT_EQ(LoggedTexts(log.Lines()),
            std::vector<std::string>{"CKOLTDefault::CheckForDebugNotification: Skipped "
                                     "notification check at addr: 0x0010:0000000000001000"});
}

TEST(DebugNotificationBannerTest, FoundStubLogsEightBannerLinesAndAnEmptyOne) {
  KoltLogCapture log;
  FakeKOLT target;
  ProtectedThread(target, 0);
  target.linear.Write(0x1000, kStub);
  uint32_t found = 0;
  CKOLTDefault::CheckForDebugNotification(ProgramCounter(0x1000), &found, 73, target.Reader(),
                                          target.Writer(), target.ExtendedReader(),
                                          target.MemReader());
  const std::vector<std::string> logged = LoggedTexts(log.Lines());
  // rfind limited to position 0 tests for the prefix at the start of the line. The empty line
  // carries the prefix too, hence nine: eight banner lines and that one.
  const auto banner = std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
    return line.rfind("CKOLTDefault::CheckForDebugNotification: ", 0) == 0;
  });
  EXPECT_EQ(banner, 9);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "CKOLTDefault::CheckForDebugNotification: ");
}

// skip is the number of matching calls let through before one fails, so the CR0 read can fail in
// the check itself (0) or in the translation (1). foundBeforeFailure tells whether the marker had
// been reported before the failing step.
struct NotificationFailureCase {
  const char* name;
  uint32_t processorType;
  std::string failingCall;
  uint32_t skip;
  KoltErrorCode code;
  std::string detail;
  bool foundBeforeFailure;
};

void PrintTo(const NotificationFailureCase& row, std::ostream* out) {
  *out << row.name;
}

class DebugNotificationFailureTest : public ::testing::TestWithParam<NotificationFailureCase> {};

TEST_P(DebugNotificationFailureTest, ThrowsTheCodeOfTheStepThatFailed) {
  const NotificationFailureCase& c = GetParam();
  FakeKOLT target;
  ProtectedThread(target, 0x10000);
  target.linear.Write(0x12000, kStub);
  target.FailCall(c.failingCall, KOLT_FAILED, c.skip);

  // The Cr0 row expects 0 although the first access already fails, so the result is cleared before
  // the target is touched.
  uint32_t found = 7;
  const auto thrown = ThrownKolt([&] {
    CKOLTDefault::CheckForDebugNotification(ProgramCounter(0x2001), &found, c.processorType,
                                            target.Reader(), target.Writer(),
                                            target.ExtendedReader(), target.MemReader());
  });
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->first, c.code);
  EXPECT_EQ(thrown->second, c.detail);
  EXPECT_EQ(found, c.foundBeforeFailure ? static_cast<uint32_t>(KOLT_OK) : 0u);
}

// The detail depends on the step. A failed translation names the caller's offset 0x2001, a failed
// marker read the linear address 0x10000 + 0x2001 - 1 = 0x12000. A failed write names the register
// and leaves found set, as the marker was recognized before it.
INSTANTIATE_TEST_SUITE_P(
    Failures, DebugNotificationFailureTest,
    ::testing::Values(
        NotificationFailureCase{"Cr0", 31, "ReadRegister(57)", 0, 51, "Reg - CR0", false},
        // The translation's own CR0 read: it answers KOLT_FAILED, which the check reports.
        NotificationFailureCase{"Translation", 31, "ReadRegister(57)", 1, 62,
                                "0x0010:0000000000002001", false},
        // A segment read inside the translation: its exception passes through unchanged.
        NotificationFailureCase{"SegmentRegister", 31, "ReadRegister(34)", 0, 62, "", false},
        NotificationFailureCase{"MarkerRead", 31, "ReadMem", 0, 45, "0x0010:0000000000012000",
                                false},
        NotificationFailureCase{"RipWrite", 31, "WriteRegister", 0, 50, "Reg - RIP", true},
        NotificationFailureCase{"EipWrite", 28, "WriteRegister", 0, 50, "Reg - EIP", true}),
    CaseName());

// The virtual operation uses the object's processor type and slots and never changes the
// caller's record.
TEST(DebugNotificationVirtualTest, UsesTheObjectsTypeAndKeepsTheCallersRecord) {
  FakeKOLT target;
  ProtectedThread(target, 0);
  target.linear.Write(0x1000, kStub);
  target.SetProcessorType(31);

  s_KOLTaddr pc = ProgramCounter(0x1001);
  uint32_t found = 0;
  EXPECT_EQ(target.CheckForDebugNotification(&pc, &found), KOLT_OK);
  EXPECT_EQ(found, static_cast<uint32_t>(KOLT_OK));
  EXPECT_EQ(target.RegisterValue(KOLT_REG_RIP), 0x1000u);
  EXPECT_EQ(pc.kind, static_cast<uint32_t>(KOLT_ADDR_SEGMENT_OFFSET));
  EXPECT_EQ(pc.offset, 0x1001u);

  // The caller's record still says 0x1001, so the second call looks at 0x1000 again although the
  // target's RIP has already moved. The object's operation turns the exception into a failed
  // result with a last error text.
  target.FailCall("ReadMem");
  EXPECT_EQ(target.CheckForDebugNotification(&pc, &found), KOLT_FAILED);
  const char* text = nullptr;
  target.GetLastError(&text);
  EXPECT_STREQ(text, "Unable to read target memory: 0x0010:0000000000001000");
}

}  // namespace
