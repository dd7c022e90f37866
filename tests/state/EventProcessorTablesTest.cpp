// The processors' fixed decisions that need no target: the device-type table and the
// classification of break reasons.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "state/HaltEventProcessor.h"
#include "state/ThreadInformationProcessor.h"

namespace KOLTVESK {
namespace {

// Each row is checked twice: its own fields first, then a lookup of its device type through
// ResolveProcessorType, so the table and the search over it cannot drift apart.
TEST(DeviceTypeTableTest, RowsAreUniqueAndOnlyTheTwo32BitModelsLackA64BitMode) {
  const auto table = ThreadInformationProcessor::DeviceTypeTable();
  // The row count is pinned, so adding or removing a device type means changing this number too.
  ASSERT_EQ(table.size(), 22u);
  std::set<std::string_view> texts;
  for (const DeviceTypeRow& row : table) {
    SCOPED_TRACE(std::string(row.deviceType));
    EXPECT_TRUE(texts.insert(row.deviceType).second) << "a later equal row could never match";
    EXPECT_LE(row.coreClass, 5u);
    EXPECT_LT(row.processorType, PROCESSOR_TYPE_COUNT);
    // A new 32-bit model must be added to this condition, or the check below will demand a 64-bit
    // mode of its row.
    const bool thirtyTwoBitModel = row.processorType == 0 || row.processorType == 28;
    EXPECT_EQ(row.is64Bit, !thirtyTwoBitModel);

    ThreadState state;
    state.deviceType = std::string(row.deviceType);
    ThreadInformationProcessor::ResolveProcessorType(&state);
    EXPECT_EQ(state.processorType, row.processorType);
    EXPECT_EQ(state.coreClass, row.coreClass);
    EXPECT_EQ(state.is64Bit, row.is64Bit);
  }
}

TEST(DeviceTypeTableTest, MatchIsExactAndAnUnknownTypeGivesTheGeneric64BitProcessor) {
  for (const char* type : {"wek", "WEK ", "WE", "", "<uninitialized>", "SIM"}) {
    SCOPED_TRACE(type);
    ThreadState state;
    // The three fields start at values opposite to the expected ones, which proves that the
    // fallback writes each of them and does not just leave defaults standing.
    state.processorType = static_cast<ProcessorType>(0);
    state.coreClass = 0;
    state.is64Bit = false;
    state.deviceType = type;
    ThreadInformationProcessor::ResolveProcessorType(&state);
    EXPECT_EQ(state.processorType, PROCESSOR_TYPE_GENERIC_64);
    EXPECT_EQ(state.coreClass, 5u);
    EXPECT_TRUE(state.is64Bit);
  }
  ThreadState state;
  state.deviceType = "WEK";
  ThreadInformationProcessor::ResolveProcessorType(&state);
  EXPECT_EQ(state.processorType, 28u);
  EXPECT_FALSE(state.is64Bit);
}

TEST(BreakReasonTest, LongReasonIsClassifiedWholeAndCutInTheStateText) {
  TargetEvent event;
  event.kind = TargetEventKind::Break;
  // The keyword starts at index 300, past the 255 characters kept as state text, so the cause can
  // only be found if the full 308 characters are searched before the cut.
  event.breakType = std::string(300, 'x') + "Shutdown";
  ThreadState state;
  HaltEventProcessor::ClassifyBreakReason(event, &state);
  EXPECT_EQ(state.threadInfo.breakCause, KOLT_BREAK_PM_REDIRECTION);
  EXPECT_EQ(state.StateText(), std::string(255, 'x'));
}

TEST(BreakReasonTest, StepWinsOverTheRedirectionNamesAndNoMatchLeavesNoCause) {
  // The first case holds both a VM and a step word, and the step must win. Upper and lower case
  // are mixed because matching ignores case.
  const struct {
    const char* reason;
    std::uint32_t cause;
  } cases[] = {{"VM single STEP", KOLT_BREAK_SINGLE_STEP},
               {"smm", KOLT_BREAK_PM_REDIRECTION},
               {"vmlaunch", KOLT_BREAK_PM_REDIRECTION},
               {"MACHINE CHECK", KOLT_BREAK_PM_REDIRECTION},
               {"init", KOLT_BREAK_NONE},
               {"", KOLT_BREAK_NONE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TargetEvent event;
    event.kind = TargetEventKind::Break;
    // Here the reason arrives in breakName with breakType empty, the reverse of the test above.
    // The text is kept even where no cause is found, as for "init".
    event.breakName = c.reason;
    ThreadState state;
    HaltEventProcessor::ClassifyBreakReason(event, &state);
    EXPECT_EQ(state.threadInfo.breakCause, c.cause);
    EXPECT_EQ(state.StateText(), c.reason);
  }
}

}  // namespace
}  // namespace KOLTVESK
