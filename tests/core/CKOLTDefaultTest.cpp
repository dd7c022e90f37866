/*
 * Checks how the default target object reports errors and what its basic operations answer. In
 * GetCpuExecutionMode a failed or throwing register read becomes KOLT_FAILED plus a last-error
 * text, which stays until it is read or a later failure replaces it. The tests script such
 * failures on a fake target, fetch the text with LastErrorOf and in places compare the captured
 * log. The rest covers the alignment, the cache switch, the fixed answers of unimplemented
 * operations and the copying of thread states.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"
#include "tests/core/DefaultObjectExpectations.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/FakeKOLT.h"

namespace {

// Logged as a line of its own before and after the error line when an exception of an unexpected
// type is caught.
const std::string kVeryBad =
    "VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-"
    "VERYBAD";

// Reading empties the last error, so a test can take each text just once; a second call gives an
// empty string until something fails again.
std::string LastErrorOf(CKOLT& target) {
  const char* text = nullptr;
  EXPECT_EQ(target.GetLastError(&text), KOLT_OK);
  return text;
}

TEST(DefaultObjectFrameTest, KoltExceptionBecomesFailedWithItsTextReadOnce) {
  KoltLogCapture log;
  FakeKOLT target;
  EXPECT_EQ(LastErrorOf(target), "") << "nothing failed since construction";

  // The expected text is the standard message of code 36 followed by the detail given here.
  target.ThrowOnCall("ReadRegister", KOLTStdException(36, "thread 3"));
  uint32_t mode = 0;
  EXPECT_EQ(target.GetCpuExecutionMode(&mode), KOLT_FAILED);
  EXPECT_EQ(LastErrorOf(target), "Operation not possible while target is running: thread 3");
  EXPECT_EQ(LastErrorOf(target), "") << "reading the last error empties it";

  const std::vector<std::string> lines = log.Lines();
  const std::vector<std::string> logged = LoggedTexts(lines);
  EXPECT_NE(std::find(logged.begin(), logged.end(),
                      "CKOLTDefault::GetCpuExecutionMode: OUTERMOST EXCEPTION CAUGHT: Operation "
                      "not possible while target is running: thread 3"),
            logged.end());
  // The frame's scope trace names the operation on entry and exit.
  const std::vector<std::string> scopes = TracedScopes(lines);
  EXPECT_NE(std::find(scopes.begin(), scopes.end(), "CKOLTDefault::GetCpuExecutionMode"),
            scopes.end());
  EXPECT_NE(std::find(scopes.begin(), scopes.end(), "CKOLTDefault::GetCpuExecutionMode in"),
            scopes.end());
}

TEST(DefaultObjectFrameTest, AnyOtherExceptionIsAnUnhandledRuntimeException) {
  KoltLogCapture log;
  FakeKOLT target;
  target.ThrowRuntimeErrorOnCall("ReadRegister");
  uint32_t mode = 0;
  EXPECT_EQ(target.GetCpuExecutionMode(&mode), KOLT_FAILED);
  EXPECT_EQ(LastErrorOf(target), "Unhandled Runtime Exception");

  const std::vector<std::string> logged = LoggedTexts(log.Lines());
  const std::vector<std::string> banner = {
      "CKOLTDefault::GetCpuExecutionMode: " + kVeryBad,
      "CKOLTDefault::GetCpuExecutionMode: ERROR: an unexpected C++ exception was caught! "
      "returning KOLT_FAILED ",
      "CKOLTDefault::GetCpuExecutionMode: " + kVeryBad};
  // std::search requires the three lines to be adjacent and in this order.
  EXPECT_NE(std::search(logged.begin(), logged.end(), banner.begin(), banner.end()), logged.end());
}

TEST(DefaultObjectFrameTest, LaterFailureReplacesAnUnreadOne) {
  FakeKOLT target;
  uint32_t mode = 0;
  target.FailCall("ReadRegister(25)");
  target.GetCpuExecutionMode(&mode);
  kolt_e_align old = KOLT_ALIGN_8;
  // The null pointer for the old value makes this call fail while the first error is still unread;
  // only the newer text survives.
  target.SetAlignment(KOLT_ALIGN_8, nullptr);
  EXPECT_EQ(LastErrorOf(target), "A parameter to the target access module was invalid");
  EXPECT_EQ(target.SetAlignment(KOLT_ALIGN_8, &old), KOLT_OK);
}

// SetAlignment hands back the previous value, so the chain runs from the default through
// KOLT_ALIGN_64 to 9, a number that is stored without a range check.
TEST(DefaultObjectTest, AlignmentStartsAtTheDefaultAndSwapsUnchecked) {
  FakeKOLT target;
  kolt_e_align old = KOLT_ALIGN_8;
  EXPECT_EQ(target.SetAlignment(KOLT_ALIGN_64, &old), KOLT_OK);
  EXPECT_EQ(old, KOLT_ALIGN_DEFAULT);
  EXPECT_EQ(target.SetAlignment(static_cast<kolt_e_align>(9), &old), KOLT_OK);
  EXPECT_EQ(old, KOLT_ALIGN_64);
  EXPECT_EQ(target.Alignment(), static_cast<kolt_e_align>(9));
}

TEST(DefaultObjectTest, OptionThirtyOneSwitchesAndEmptiesTheCaches) {
  FakeKOLT target;
  KOLTCacheManager& caches = target.Caches();
  // Writes straight into the maps, so each round starts with an entry in both caches whether or
  // not caching is switched on at that point.
  const auto fill = [&] {
    caches.registerCache[KOLT_REG_RAX] = 1;
    caches.memoryCache[0x1000] = KOLTMemoryCacheEntry{};
  };
  struct OptionCase {
    uint32_t option;
    uint32_t value;
    bool enabled;
    bool emptied;
  };
  // The order counts: option 99 must change nothing, and its expected true is what the round with
  // value 7 left behind. Value 0 switches both caches off and 7 switches them on; either way they
  // are emptied, so no entry outlives the switch.
  for (const OptionCase& c : {OptionCase{31, 0, false, true}, OptionCase{31, 7, true, true},
                              OptionCase{99, 0, true, false}}) {
    fill();
    EXPECT_EQ(target.SetOption(0, c.option, c.value), KOLT_OK);
    EXPECT_EQ(caches.memoryCacheEnabled, c.enabled) << c.option << "=" << c.value;
    EXPECT_EQ(caches.registerCacheEnabled, c.enabled) << c.option << "=" << c.value;
    EXPECT_EQ(caches.memoryCache.empty(), c.emptied) << c.option << "=" << c.value;
    EXPECT_EQ(caches.registerCache.empty(), c.emptied) << c.option << "=" << c.value;
  }

  // The preset value survives the call, so KOLT_OK from GetOption does not mean that a value was
  // filled in.
  uint32_t value = 0xBEEF;
  EXPECT_EQ(target.GetOption(0, 31, &value), KOLT_OK);
  EXPECT_EQ(value, 0xBEEFu) << "the default has no options to report";
}

TEST(DefaultObjectTest, SmallAnswersAndConfiguration) {
  FakeKOLT target;
  // Both variables start with something other than the expected answer, so the checks fail if a
  // method returns without writing.
  bool answer42 = true;
  uint32_t answer45 = 9;
  EXPECT_EQ(target.Reserved42(1, &answer42), KOLT_OK);
  EXPECT_FALSE(answer42);
  EXPECT_EQ(target.Reserved45(1, 2, &answer45), KOLT_OK);
  EXPECT_EQ(answer45, 0u);
  EXPECT_EQ(target.Custom("KOLTTYPE"), KOLT_OK);
  EXPECT_EQ(target.GetDefaultConfiguration(),
            "<configuration style='none' version='1.0'>   <connection_string>connect"
            "</connection_string></configuration>");
  for (const auto& reserved : std::vector<std::function<kolt_e_ret()>>{
           [&] { return target.Reserved35(); }, [&] { return target.Reserved38(); },
           [&] { return target.Reserved39(); }, [&] { return target.Reserved41(); },
           [&] { return target.Reserved52(); }}) {
    EXPECT_EQ(reserved(), KOLT_OK);
  }
}

struct StubCase {
  // Also the method's name in the expected log line and, through CaseName, the suffix of the test
  // name, so it has to be spelled like the method and hold only characters GoogleTest accepts
  // there.
  const char* name;
  std::function<kolt_e_ret(CKOLTDefault&)> call;
  kolt_e_ret result;
  bool logged;  // CleanUp and Resume log behind a trace bit the log never has
};

void PrintTo(const StubCase& row, std::ostream* out) {
  *out << row.name;
}

class StubTest : public ::testing::TestWithParam<StubCase> {};

TEST_P(StubTest, LogsUnimplementedAndAnswersItsFixedResult) {
  const StubCase& c = GetParam();
  KoltLogCapture log;
  FakeKOLT target;
  EXPECT_EQ(c.call(target), c.result);
  // This must come before the log is read, because GetLastError writes the line that pop_back
  // removes below. Without it a stub's own line would be lost, or pop_back would run on an empty
  // vector for the stubs that log nothing.
  EXPECT_EQ(LastErrorOf(target), "") << "a stub sets no last error";
  std::vector<std::string> expected;
  if (c.logged) {
    // Of the two spaces, the first is the separator LoggedTexts adds and the second begins the
    // logged text itself.
    expected.push_back(std::string("CKOLTDefault::") + c.name + ":  unimplemented function!");
  }
  std::vector<std::string> logged = LoggedTexts(log.Lines());
  logged.pop_back();  // GetLastError's own line
  EXPECT_EQ(logged, expected);
}

// KOLT_OK here does not mean that anything was done: GetBank and AllocateMemory answer it and log
// that they are unimplemented. GetException, the Coverage and the ArmCp operations answer
// KOLT_FAILED instead.
INSTANTIATE_TEST_SUITE_P(
    UnsupportedOperations, StubTest,
    ::testing::Values(
        StubCase{"CleanUp", [](CKOLTDefault& object) { return object.CleanUp(); }, KOLT_OK, false},
        StubCase{"Reconnect", [](CKOLTDefault& object) { return object.Reconnect(); }, KOLT_OK,
                 true},
        StubCase{"SetSpace", [](CKOLTDefault& object) { return object.SetSpace(); }, KOLT_OK, true},
        StubCase{"SetBank", [](CKOLTDefault& object) { return object.SetBank(); }, KOLT_OK, true},
        StubCase{"GetBank", [](CKOLTDefault& object) { return object.GetBank(); }, KOLT_OK, true},
        StubCase{"Resume", [](CKOLTDefault& object) { return object.Resume(); }, KOLT_OK, false},
        StubCase{"SetException", [](CKOLTDefault& object) { return object.SetException(); },
                 KOLT_OK, true},
        StubCase{"GetException", [](CKOLTDefault& object) { return object.GetException(); },
                 KOLT_FAILED, true},
        StubCase{"SetTask", [](CKOLTDefault& object) { return object.SetTask(); }, KOLT_OK, true},
        StubCase{"GetTaskDescription",
                 [](CKOLTDefault& object) { return object.GetTaskDescription(); }, KOLT_OK, true},
        StubCase{"Load", [](CKOLTDefault& object) { return object.Load(); }, KOLT_OK, true},
        StubCase{"Send", [](CKOLTDefault& object) { return object.Send(); }, KOLT_OK, true},
        StubCase{"CoverageInit", [](CKOLTDefault& object) { return object.CoverageInit(); },
                 KOLT_FAILED, true},
        StubCase{"CoverageGet", [](CKOLTDefault& object) { return object.CoverageGet(); },
                 KOLT_FAILED, true},
        StubCase{"CoverageControl", [](CKOLTDefault& object) { return object.CoverageControl(); },
                 KOLT_FAILED, true},
        StubCase{"AllocateMemory", [](CKOLTDefault& object) { return object.AllocateMemory(); },
                 KOLT_OK, true},
        StubCase{"FreeMemory", [](CKOLTDefault& object) { return object.FreeMemory(); }, KOLT_OK,
                 true},
        StubCase{"ReadArmCpRegister",
                 [](CKOLTDefault& object) { return object.ReadArmCpRegister(); }, KOLT_FAILED,
                 true},
        StubCase{"WriteArmCpRegister",
                 [](CKOLTDefault& object) { return object.WriteArmCpRegister(); }, KOLT_FAILED,
                 true},
        StubCase{"InfoBreakPoint",
                 [](CKOLTDefault& object) {
                   // The head points at a real entry, so clearing or moving it would be noticed.
                   kolt_s_bplist entry{};
                   kolt_s_bplist* head = &entry;
                   const kolt_e_ret result = object.InfoBreakPoint(&head);
                   EXPECT_EQ(head, &entry) << "the list head is not touched";
                   return result;
                 },
                 KOLT_OK, true}),
    CaseName());

TEST(CopyThreadStateTest, CopiesEveryFieldButTheChainLink) {
  FakeKOLT target;
  kolt_s_thread_state source{};
  // Filling the whole array first makes a copy that stops at the terminator differ in the bytes
  // after it. stateText gets no terminator at all, so a string copy would run past its end.
  std::memset(source.name, 'n', sizeof source.name);
  source.name[3] = '\0';  // bytes after the terminator are copied too
  std::memset(source.stateText, 's', sizeof source.stateText);
  source.threadIndex = 4;
  source.pc.kind = KOLT_ADDR_SEGMENT_OFFSET;
  source.pc.offset = 0x1234;
  source.pc.segment = 0x10;
  source.pcValid = KOLT_TRUE;
  source.breakCause = KOLT_BREAK_BREAKPOINT;
  source.executionMode = EXECUTION_MODE_64BIT;
  // The link gets a value other than the destination's, so copying it would show in the first
  // check.
  source.next = &source;

  kolt_s_thread_state other{};
  kolt_s_thread_state destination{};
  destination.next = &other;
  target.CopyThreadState(&destination, &source);
  EXPECT_EQ(destination.next, &other);
  // Making the links equal lets one memcmp cover all other fields. A field added later is checked
  // too, provided the source sets it to something other than zero.
  destination.next = source.next;
  EXPECT_EQ(std::memcmp(&destination, &source, sizeof source), 0);

  // CopyThreadState lets its exception reach the caller when either pointer is null; it does not
  // turn it into KOLT_FAILED.
  const auto thrown = ThrownKolt([&] { target.CopyThreadState(nullptr, &source); });
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(thrown->first, 1u);
  EXPECT_TRUE(ThrownKolt([&] { target.CopyThreadState(&destination, nullptr); }).has_value());
}

}  // namespace
