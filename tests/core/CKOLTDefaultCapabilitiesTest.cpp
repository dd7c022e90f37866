/*
 * Checks what an object reports about execution tracing and 64-bit support, which depends on the
 * processor type and, for tracing, on the core class. The tests set these values on a fake target,
 * ask for the capability and compare the answer. Several outputs start with a recognizable value
 * or byte pattern, so that a field left alone can be told from one written as zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/CKOLTDefault.h"
#include "tests/core/DefaultObjectExpectations.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/FakeKOLT.h"

namespace {

struct TraceMethodsCase {
  const char* name;
  uint32_t processorType;
  uint32_t coreClass;
  uint64_t methods;
};

void PrintTo(const TraceMethodsCase& row, std::ostream* out) {
  *out << row.name;
}

class SupportedTraceMethodsTest : public ::testing::TestWithParam<TraceMethodsCase> {};

TEST_P(SupportedTraceMethodsTest, AddsTheMethodsOfTheProcessorType) {
  const TraceMethodsCase& c = GetParam();
  KoltLogCapture log;
  FakeKOLT target;
  target.SetProcessorType(c.processorType);
  target.SetCoreClass(c.coreClass);
  // No row expects this start value, so a row that expects 0 also proves that the result is
  // written.
  uint64_t methods = 99;
  EXPECT_EQ(target.GetSupportedTraceMethods(&methods), KOLT_OK);
  EXPECT_EQ(methods, c.methods);
  EXPECT_EQ(LoggedTexts(log.Lines()),
            std::vector<std::string>{
                c.methods == 0
                    ? "CKOLTDefault::GetSupportedTraceMethods: INFO: Execution Trace is *not* "
                      "supported on this processor."
                    : "CKOLTDefault::GetSupportedTraceMethods: INFO: Execution Trace is supported "
                      "on this processor!  See documentation for more information."});
}

// The result is a sum of method bits: type 31 with core class 0 gives 1 + 2 + 8 = 11. Type 41
// stands in none of the type sets, so its 1 comes from the core class alone. The rows with core
// class 5 lack method 1.
INSTANTIATE_TEST_SUITE_P(Types, SupportedTraceMethodsTest,
                         ::testing::Values(TraceMethodsCase{"NewObject", 73, 5, 0},
                                           TraceMethodsCase{"Type31CoreClass0", 31, 0, 1 + 2 + 8},
                                           TraceMethodsCase{"Type33", 33, 5, 2 + 4},
                                           TraceMethodsCase{"Type25", 25, 5, 8},
                                           TraceMethodsCase{"Type40IsInTheLastSet", 40, 5, 8},
                                           TraceMethodsCase{"Type41IsInNone", 41, 1, 1}),
                         CaseName());

// Type 73 gets neither flag, 21 and 23 get the first, 27 and 38 get both. The core class is passed
// through into the record whatever the type.
TEST(TraceMethodCapabilitiesTest, MethodOneFlagsByTypeAndTheCoreClass) {
  struct Row {
    uint32_t type;
    uint32_t flag1;
    uint32_t flag2;
  };
  for (const Row& row : {Row{73, 0, 0}, Row{21, KOLT_TRUE, 0}, Row{23, KOLT_TRUE, 0},
                         Row{27, KOLT_TRUE, KOLT_TRUE}, Row{38, KOLT_TRUE, KOLT_TRUE}}) {
    FakeKOLT target;
    target.SetProcessorType(row.type);
    target.SetCoreClass(3);
    kolt_s_tracemethodcaps caps{};
    EXPECT_EQ(target.GetTraceMethodCapabilities(1, &caps), KOLT_OK);
    EXPECT_EQ(caps.method, 1u);
    EXPECT_EQ(caps.flag1, row.flag1) << row.type;
    EXPECT_EQ(caps.flag2, row.flag2) << row.type;
    EXPECT_EQ(caps.coreClass, 3u);
  }
}

// The answer grows with the type: 73 gets nothing, 25 the first two flags and a value2 of 1, 26
// and 40 the other five flags as well, with both values at 2.
TEST(TraceMethodCapabilitiesTest, MethodEightLevelsAndUntouchedFields) {
  struct Row {
    uint32_t type;
    uint32_t flags12;
    uint32_t flags37;
    uint8_t value1;
    uint32_t value2;
  };
  for (const Row& row : {Row{25, KOLT_TRUE, 0, 0, 1}, Row{26, KOLT_TRUE, KOLT_TRUE, 2, 2},
                         Row{40, KOLT_TRUE, KOLT_TRUE, 2, 2}, Row{73, 0, 0, 0, 0}}) {
    FakeKOLT target;
    target.SetProcessorType(row.type);
    kolt_s_tracemethodcaps caps;
    std::memset(&caps, 0xCC, sizeof caps);
    EXPECT_EQ(target.GetTraceMethodCapabilities(8, &caps), KOLT_OK);
    EXPECT_EQ(caps.flag1, row.flags12) << row.type;
    EXPECT_EQ(caps.flag2, row.flags12) << row.type;
    for (uint32_t flag : {caps.flag3, caps.flag4, caps.flag5, caps.flag6, caps.flag7}) {
      EXPECT_EQ(flag, row.flags37) << row.type;
    }
    // Takes the raw bytes from offset 12, where the one-byte level lies. The bytes behind it must
    // still hold the 0xCC fill, which a four-byte write of the level would overwrite.
    uint8_t value1Bytes[4];
    std::memcpy(value1Bytes, reinterpret_cast<const uint8_t*>(&caps) + 12, 4);
    EXPECT_EQ(value1Bytes[0], row.value1) << row.type;
    EXPECT_EQ(value1Bytes[1], 0xCC) << "the bytes after the one-byte level stay";
    EXPECT_EQ(value1Bytes[3], 0xCC);
    EXPECT_EQ(caps.value2, row.value2) << row.type;
  }
}

TEST(TraceMethodCapabilitiesTest, MethodsTwoAndFourChangeOnlyTheMethodOthersAreRefused) {
  FakeKOLT target;
  for (uint32_t method : {2u, 4u}) {
    kolt_s_tracemethodcaps caps;
    std::memset(&caps, 0xCC, sizeof caps);
    EXPECT_EQ(target.GetTraceMethodCapabilities(method, &caps), KOLT_OK);
    kolt_s_tracemethodcaps expected;
    std::memset(&expected, 0xCC, sizeof expected);
    expected.method = method;
    EXPECT_EQ(std::memcmp(&caps, &expected, sizeof caps), 0) << method;
  }
  // 3, 5 and 9 are sums of valid methods and are refused, as the argument names a single method
  // and not a set. The number is stored in the record even then.
  for (uint32_t method : {0u, 3u, 5u, 9u}) {
    kolt_s_tracemethodcaps caps{};
    EXPECT_EQ(target.GetTraceMethodCapabilities(method, &caps), KOLT_FAILED);
    EXPECT_EQ(caps.method, method);
    const char* text = nullptr;
    target.GetLastError(&text);
    EXPECT_STREQ(text, "The requested feature is not supported by this target access module");
  }
}

TEST(HardwareCapabilitiesTest, SixtyFourBitModeByTypeOthersRefused) {
  struct Row {
    uint32_t type;
    uint32_t capability;
    kolt_e_ret result;
    uint32_t answer;
  };
  for (const Row& row : {Row{73, 0, KOLT_OK, KOLT_TRUE}, Row{0, 0, KOLT_OK, 0},
                         Row{28, 0, KOLT_OK, 0}, Row{73, 1, KOLT_FAILED, 0}}) {
    FakeKOLT target;
    target.SetProcessorType(row.type);
    // Starts at 7 so that the refused row shows the answer being set to 0 on failure too.
    uint32_t answer = 7;
    EXPECT_EQ(target.GetHWCapabilities(row.capability, &answer), row.result) << row.type;
    EXPECT_EQ(answer, row.answer) << row.type;
  }
}

}  // namespace
