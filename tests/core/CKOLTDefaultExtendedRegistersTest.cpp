/*
 * Checks batched MSR reads and writes across hardware threads, a reset through an I/O port, and
 * address translation through numbered user functions. Each test drives a fake target that records
 * its calls, then compares those calls, the return code and often the last error text. The batch
 * tests share one rule: whichever threads a batch visits and however it ends, the thread that was
 * current before must be current afterwards. The user function tests pass raw input bytes and read
 * an eight-byte result from a buffer held by the fixture.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"
#include "tests/support/FakeKOLT.h"
#include "tests/support/HostPrintCapture.h"

namespace {

// A target of three hardware threads on which thread 2 is current, and a batch of two MSRs.
class ExtendedRegisterBatchTest : public ::testing::Test {
 protected:
  // A new target starts on thread 0. Moving to thread 2 first makes a missing restore visible, and
  // also one that falls back to the default thread.
  ExtendedRegisterBatchTest() : target(3) {
    kolt_s_thread_state record{};
    record.threadIndex = 2;
    target.HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &record);
    // The select above was recorded too. Dropping it lets the tests compare complete call lists.
    target.ClearCalls();
    for (uint32_t i = 0; i < 2; ++i) {
      requests[i] = kolt_struct_s_kuextreg{};
      requests[i].Instruction = KOLT_KUEXT_MSR;
      // The batch is MSR 0x10 with value 0xA0 and MSR 0x11 with value 0xA1, so a swapped index or
      // value shows up in the recorded text.
      requests[i].msr.msrIndex = 0x10 + i;
      values[i] = kolt_u_regval{};
      values[i].u64 = 0xA0 + i;
    }
  }

  static kolt_s_thread_state Thread(uint32_t index) {
    kolt_s_thread_state record{};
    record.threadIndex = index;
    return record;
  }

  // Returns a copy, so later calls on the target cannot change what a test compares. An empty
  // result means that no error text is set.
  std::string LastError() {
    const char* text = nullptr;
    target.GetLastError(&text);
    return text;
  }

  FakeKOLT target;
  std::array<kolt_struct_s_kuextreg, 2> requests{};
  std::array<kolt_u_regval, 2> values{};
};

TEST_F(ExtendedRegisterBatchTest, ReadOnAGivenThreadSelectsItAndTheCurrentOneAgain) {
  kolt_s_thread_state thread = Thread(1);
  EXPECT_EQ(target.ReadKUExtendedRegisters(requests.data(), values.data(), 2, &thread), KOLT_OK);
  // The number after @ is the thread that was current when the call arrived. That is why SELECT 1
  // is still marked @2 and the reads after it are marked @1.
  EXPECT_EQ(target.CallsWithThreads(),
            (std::vector<std::string>{
                "HardwareThreadCommand(GETCURRENT)@2", "HardwareThreadCommand(SELECT 1)@2",
                "ReadKUExtendedRegister(msr 0x10)@1", "ReadKUExtendedRegister(msr 0x11)@1",
                "HardwareThreadCommand(SELECT 2)@1"}));
  EXPECT_EQ(target.CurrentThread(), 2u);

  // Count 0 still selects the thread and the previous one again.
  target.ClearCalls();
  EXPECT_EQ(target.ReadKUExtendedRegisters(requests.data(), values.data(), 0, &thread), KOLT_OK);
  // The three calls are GETCURRENT, SELECT 1 and SELECT 2, with no read between them.
  EXPECT_EQ(target.Calls().size(), 3u);

  // Without a thread the batch runs on the current one and selects nothing.
  target.ClearCalls();
  EXPECT_EQ(target.ReadKUExtendedRegisters(requests.data(), values.data(), 2, nullptr), KOLT_OK);
  EXPECT_EQ(target.CallsOf("HardwareThreadCommand").size(), 0u);
}

TEST_F(ExtendedRegisterBatchTest, ReadFailingHalfWayLeavesTheOriginalThreadSelected) {
  kolt_s_thread_state thread = Thread(0);
  // MSR 0x10 is read first and succeeds, so the batch breaks off while thread 0 is selected and
  // the restore has to happen on the error path.
  target.FailCall("ReadKUExtendedRegister(msr 0x11)");
  EXPECT_EQ(target.ReadKUExtendedRegisters(requests.data(), values.data(), 2, &thread),
            KOLT_FAILED);
  EXPECT_EQ(LastError(), "Unable to read MSR: Unable to read register");
  EXPECT_EQ(target.CurrentThread(), 2u);

  // An exception of the single read is no different.
  FakeKOLT throwing(3);
  // Given without arguments, the name matches the read of whichever MSR comes first.
  throwing.ThrowOnCall("ReadKUExtendedRegister", KOLTStdException(36));
  EXPECT_EQ(throwing.ReadKUExtendedRegisters(requests.data(), values.data(), 2, &thread),
            KOLT_FAILED);
  EXPECT_EQ(throwing.CurrentThread(), 0u);
  // This target is already on thread 0, so the call above could not reveal a missing restore.
  // Asking for thread 1 does.
  kolt_s_thread_state other = Thread(1);
  EXPECT_EQ(throwing.ReadKUExtendedRegisters(requests.data(), values.data(), 2, &other),
            KOLT_FAILED);
  EXPECT_EQ(throwing.CurrentThread(), 0u);
}

// Null arguments are refused with an error text before any thread command is issued. A failed
// select is different: it comes after the current thread was queried and leaves the text empty.
TEST_F(ExtendedRegisterBatchTest, NullArraysAndThreadCommandFailures) {
  kolt_s_thread_state thread = Thread(1);
  EXPECT_EQ(target.ReadKUExtendedRegisters(nullptr, values.data(), 2, &thread), KOLT_FAILED);
  EXPECT_EQ(LastError(), "A parameter to the target access module was invalid");
  EXPECT_EQ(target.WriteKUExtendedRegisters(requests.data(), nullptr, 2, &thread, 2), KOLT_FAILED);
  // Scope 1 means the given thread, so it cannot do without one.
  EXPECT_EQ(target.WriteKUExtendedRegisters(requests.data(), values.data(), 2, nullptr, 1),
            KOLT_FAILED);
  EXPECT_EQ(LastError(), "A parameter to the target access module was invalid");
  EXPECT_TRUE(target.Calls().empty());

  // A thread that cannot be selected: failed, without an error text, nothing read.
  kolt_s_thread_state missing = Thread(9);
  EXPECT_EQ(target.ReadKUExtendedRegisters(requests.data(), values.data(), 2, &missing),
            KOLT_FAILED);
  // The text left by the refused calls above is gone, so a caller never sees a stale message for
  // this failure.
  EXPECT_EQ(LastError(), "");
  EXPECT_TRUE(target.CallsOf("ReadKUExtendedRegister").empty());
  EXPECT_EQ(target.CurrentThread(), 2u);
}

TEST_F(ExtendedRegisterBatchTest, WriteToEveryThreadInListOrderThenTheCurrentOneAgain) {
  EXPECT_EQ(target.WriteKUExtendedRegisters(requests.data(), values.data(), 2, nullptr, 0),
            KOLT_OK);
  // Thirteen calls: three queries, then one select and two writes for each of the three threads,
  // then the restoring select. That last select is issued even though the loop already ended on
  // thread 2.
  EXPECT_EQ(
      target.CallsWithThreads(),
      (std::vector<std::string>{
          "HardwareThreadCommand(GETCURRENT)@2", "HardwareThreadCommand(GETCOUNT)@2",
          "HardwareThreadCommand(GETALL)@2", "HardwareThreadCommand(SELECT 0)@2",
          "WriteKUExtendedRegister(msr 0x10=0xa0)@0", "WriteKUExtendedRegister(msr 0x11=0xa1)@0",
          "HardwareThreadCommand(SELECT 1)@0", "WriteKUExtendedRegister(msr 0x10=0xa0)@1",
          "WriteKUExtendedRegister(msr 0x11=0xa1)@1", "HardwareThreadCommand(SELECT 2)@1",
          "WriteKUExtendedRegister(msr 0x10=0xa0)@2", "WriteKUExtendedRegister(msr 0x11=0xa1)@2",
          "HardwareThreadCommand(SELECT 2)@2"}));
  // MSR 0x11 is the last write of each batch, so its value shows that the batch ran to its end on
  // that thread.
  for (uint32_t thread = 0; thread < 3; ++thread) {
    EXPECT_EQ(target.MsrValue(thread, 0x11), 0xA1u);
  }
}

TEST_F(ExtendedRegisterBatchTest, WriteFailingHalfWayLeavesTheOriginalThreadSelected) {
  target.FailCall("WriteKUExtendedRegister(msr 0x11=0xa1)", KOLT_FAILED, 0, 1u);
  EXPECT_EQ(target.WriteKUExtendedRegisters(requests.data(), values.data(), 2, nullptr, 0),
            KOLT_FAILED);
  EXPECT_EQ(LastError(), "Unable to write MSR: Unable to write register");
  EXPECT_EQ(target.CurrentThread(), 2u);
  EXPECT_EQ(target.MsrValue(2, 0x10), 0u) << "the threads after the failure are not written";

  // An exception of the single write is no different.
  target.ThrowRuntimeErrorOnCall("WriteKUExtendedRegister(msr 0x10=0xa0)");
  kolt_s_thread_state thread = Thread(0);
  EXPECT_EQ(target.WriteKUExtendedRegisters(requests.data(), values.data(), 2, &thread, 1),
            KOLT_FAILED);
  // An exception that is not a KOLTStdException gets this fixed text, without any detail of the
  // write that threw.
  EXPECT_EQ(LastError(), "Unhandled Runtime Exception");
  EXPECT_EQ(target.CurrentThread(), 2u);
}

// Every row passes thread 1, but only scope 1 selects it. Scope 2 writes straight to the current
// thread and issues no thread command at all, so there is nothing to restore.
TEST_F(ExtendedRegisterBatchTest, WriteScopes) {
  struct ScopeCase {
    uint32_t scope;
    std::vector<std::string> calls;
  };
  kolt_s_thread_state thread = Thread(1);
  for (const ScopeCase& c : std::vector<ScopeCase>{
           {1,
            {"HardwareThreadCommand(GETCURRENT)@2", "HardwareThreadCommand(SELECT 1)@2",
             "WriteKUExtendedRegister(msr 0x10=0xa0)@1", "WriteKUExtendedRegister(msr 0x11=0xa1)@1",
             "HardwareThreadCommand(SELECT 2)@1"}},
           {2,
            {"WriteKUExtendedRegister(msr 0x10=0xa0)@2",
             "WriteKUExtendedRegister(msr 0x11=0xa1)@2"}},
           // Any other scope writes the current thread, saving and restoring it.
           {7,
            {"HardwareThreadCommand(GETCURRENT)@2", "WriteKUExtendedRegister(msr 0x10=0xa0)@2",
             "WriteKUExtendedRegister(msr 0x11=0xa1)@2", "HardwareThreadCommand(SELECT 2)@2"}}}) {
    // The target is shared by all rows, so the calls of the previous scope must be dropped first.
    target.ClearCalls();
    EXPECT_EQ(target.WriteKUExtendedRegisters(requests.data(), values.data(), 2, &thread, c.scope),
              KOLT_OK);
    EXPECT_EQ(target.CallsWithThreads(), c.calls) << "scope " << c.scope;
  }
}

// The batch is not undone when a later thread cannot be selected: thread 0 keeps its new values,
// thread 1 stays unwritten, and the original thread is selected again.
TEST_F(ExtendedRegisterBatchTest, WriteWhoseSelectFailsAnswersTheSelectResult) {
  target.FailCall("HardwareThreadCommand(SELECT 1)");
  EXPECT_EQ(target.WriteKUExtendedRegisters(requests.data(), values.data(), 2, nullptr, 0),
            KOLT_FAILED);
  EXPECT_EQ(target.CurrentThread(), 2u);
  EXPECT_EQ(target.MsrValue(0, 0x10), 0xA0u);
  EXPECT_EQ(target.MsrValue(1, 0x10), 0u);
}

const std::vector<std::string> kResetPrinted = {"INFO: Writing 0x6 to port 0xcf9 to trigger reset"};

TEST(IOPortResetTest, WritesTheResetValueToTheResetControlPortThenTellsTheHost) {
  FakeKOLT target;
  // Host prints are collected outside the target, so anything left over is taken and dropped
  // first. Otherwise it would be compared with the reset message.
  exdivesk::test::TakeHostPrints();
  EXPECT_EQ(target.IOPortReset(), KOLT_OK);
  // A single write of one byte, 0x6, to port 0xcf9.
  EXPECT_EQ(target.Calls(), std::vector<std::string>{"WritePort(0xcf9,1=0x6)"});
  EXPECT_EQ(exdivesk::test::TakeHostPrints(), kResetPrinted);
}

TEST(IOPortResetTest, RefusedPortWriteIsAFailedReset) {
  FakeKOLT target;
  target.FailCall("WritePort");
  exdivesk::test::TakeHostPrints();
  EXPECT_EQ(target.IOPortReset(), KOLT_FAILED);
  EXPECT_EQ(exdivesk::test::TakeHostPrints(), kResetPrinted) << "the attempt is told all the same";
  const char* text = nullptr;
  target.GetLastError(&text);
  EXPECT_STREQ(text, "Unable to write IO port");

  FakeKOLT throwing;
  throwing.ThrowOnCall("WritePort", KOLTStdException(48, "port busy"));
  EXPECT_EQ(throwing.IOPortReset(), KOLT_FAILED);
  throwing.GetLastError(&text);
  // The exception's own detail is appended after a colon. The refused write above has none and
  // gives the bare text.
  EXPECT_STREQ(text, "Unable to write IO port: port busy");
}

// User functions over a thread in protected mode (CS 0x10 with base 0x10000, paging off).
class UserFunctionTest : public ::testing::Test {
 protected:
  UserFunctionTest() {
    // CR0 0x11 has PE (bit 0) set and PG (bit 31) clear. Segment bases therefore apply, while a
    // linear address is also the physical one.
    target.SetRegisters({{KOLT_REG_CR0, 0x11}, {KOLT_REG_CS, 0x10}, {KOLT_REG_CS_BASE, 0x10000}});
  }

  // Runs a user function against the fixture's buffer. The size is passed by value and its local
  // copy is handed on, so a changed size or output pointer does not reach the test.
  kolt_e_ret Call(uint32_t id, const std::vector<uint8_t>& input, uint32_t bufferSize = 8) {
    void* output = buffer.data();
    return target.UserFunction(id, input.data(), static_cast<uint32_t>(input.size()), &output,
                               &bufferSize);
  }

  // Reads all eight bytes as one number. Copying them avoids an unaligned or wrongly typed access
  // to the byte array.
  uint64_t Result() const {
    uint64_t value = 0;
    std::memcpy(&value, buffer.data(), sizeof value);
    return value;
  }

  std::string LastError() {
    const char* text = nullptr;
    target.GetLastError(&text);
    return text;
  }

  FakeKOLT target;
  std::array<uint8_t, 8> buffer{};
};

TEST_F(UserFunctionTest, TranslatesByIdAndInputLayout) {
  // Input is little-endian and its length selects the layout. For 10005 it is a two-byte selector
  // followed by a four- or eight-byte offset: selector 0x10 has base 0x10000, so offset 0x1000
  // gives 0x11000 and offset 0x100001000 gives 0x100011000. For 10004 it is a linear address of
  // four or eight bytes, which comes back unchanged with paging off.
  struct Translation {
    uint32_t id;
    std::vector<uint8_t> input;
    uint64_t result;
  };
  for (const Translation& t : std::vector<Translation>{
           {10005, {0x10, 0x00, 0x00, 0x10, 0x00, 0x00}, 0x11000},
           {10005, {0x10, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 0x100011000},
           {10004, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
           {10004, {0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00}, 0x112345678}}) {
    // Filling with 0xEE shows that the full eight bytes are written. A result such as 0x11000
    // stored as four bytes would leave 0xEE in the upper half.
    buffer.fill(0xEE);
    EXPECT_EQ(Call(t.id, t.input), KOLT_OK) << t.id;
    EXPECT_EQ(Result(), t.result) << t.id;
  }
}

TEST_F(UserFunctionTest, RefusesWrongSizesWithoutTouchingTheBuffer) {
  buffer.fill(0xEE);
  // The output must hold eight bytes even when the input address has only four. The calls below
  // try an input of three bytes, an input of eight bytes that fits neither layout of 10005, and an
  // output one byte short.
  EXPECT_EQ(Call(10004, {1, 2, 3, 4}, 4), KOLT_FAILED);
  EXPECT_EQ(Call(10004, {1, 2, 3}), KOLT_FAILED);
  EXPECT_EQ(Call(10005, {1, 2, 3, 4, 5, 6, 7, 8}), KOLT_FAILED);
  EXPECT_EQ(Call(10005, {1, 2, 3, 4, 5, 6}, 7), KOLT_FAILED);
  EXPECT_EQ(Result(), 0xEEEEEEEEEEEEEEEEull);
  // A wrong size is reported by the return code alone, without an error text, and before any
  // register is read.
  EXPECT_EQ(LastError(), "");
  EXPECT_TRUE(target.Calls().empty());

  void* nullBuffer = nullptr;
  uint32_t size = 8;
  const uint32_t linear = 0x1000;
  EXPECT_EQ(target.UserFunction(10004, &linear, 4, &nullBuffer, &size), KOLT_FAILED);
  EXPECT_EQ(target.UserFunction(10004, nullptr, 4, &nullBuffer, &size), KOLT_FAILED);
}

TEST_F(UserFunctionTest, FailedTranslationAndUnknownIds) {
  // This is the read of CR0, which translating a segment address depends on. Its failure must
  // leave the output bytes as they were.
  target.FailCall("ReadRegister(57)");
  buffer.fill(0xEE);
  EXPECT_EQ(Call(10005, {0x10, 0x00, 0x00, 0x10, 0x00, 0x00}), KOLT_FAILED);
  EXPECT_EQ(Result(), 0xEEEEEEEEEEEEEEEEull);

  EXPECT_EQ(Call(10006, {0, 0, 0, 0}), KOLT_FAILED);
  // Unlike a wrong size, an unknown id does leave an error text.
  EXPECT_EQ(LastError(),
            "A parameter to the target access module was invalid: Unknown User Function");
}

}  // namespace
