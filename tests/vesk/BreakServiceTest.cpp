/*
 * Checks how BreakService turns the library's break-condition names into host entries, switches
 * conditions on and off, and converts between display names, condition ids and breakpoint ids.
 * Most tests arrange names and states in the simulator, list them, and read the call log to see
 * what reached the library. A listing has to come before a condition is switched, because the
 * service sends the spelling it learned from that listing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "tests/support/ServiceSimFixture.h"
#include "vesk/BreakService.h"

namespace {

using exdivesk::test::ServiceSimFixture;
using KOLTVESK::BreakService;

// The two parts of a listed entry that the tests compare.
struct Listed {
  std::string displayName;
  bool enabled;
};

class BreakServiceTest : public ServiceSimFixture {
 protected:
  void SetUp() override {
    ServiceSimFixture::SetUp();
    breaks = std::make_shared<BreakService>(veskApi);
  }

  // Runs one listing over the target domain and reduces it to comparable values. What must hold
  // for each entry is checked here, so the tests that list need not repeat it: next stays null
  // because the std::list does the linking, and enabled is exactly KOLT_TRUE or KOLT_FALSE.
  std::vector<Listed> List() {
    std::list<kolt_s_bplist> entries;
    breaks->GetSupportedBreaks(entries, targetDomain);
    std::vector<Listed> listed;
    for (const kolt_s_bplist& entry : entries) {
      EXPECT_EQ(entry.desc.BpKind, KOLT_BP_BREAK_CONDITION);
      EXPECT_EQ(entry.next, nullptr);
      EXPECT_TRUE(entry.desc.enabled == KOLT_TRUE || entry.desc.enabled == KOLT_FALSE);
      listed.push_back({entry.desc.breakName, entry.desc.enabled == KOLT_TRUE});
    }
    return listed;
  }

  std::shared_ptr<BreakService> breaks;
};

// This operator and PrintTo must stay in the namespace of Listed, since std::vector's comparison
// and gtest's printer find them by argument-dependent lookup.
bool operator==(const Listed& a, const Listed& b) {
  return a.displayName == b.displayName && a.enabled == b.enabled;
}
void PrintTo(const Listed& listed, std::ostream* out) {
  *out << listed.displayName << (listed.enabled ? " (enabled)" : "");
}

TEST_F(BreakServiceTest, ListsTheKnownConditionsInTheLibrarysOrderWithTheirState) {
  // The library's spelling differs in case from the table's; unknown names are skipped.
  SetBreakConditionNames({"Init", "bogus", "SMMENTRY", "VMExit", "machinecheck"});
  // The state is set through a thread, while List() asks with the domain.
  SetBreakConditionEnabled(haltedThread, "SMMENTRY", true);
  EXPECT_EQ(List(), (std::vector<Listed>{{"Init Break", false},
                                         {"SMM Entry Break", true},
                                         {"VM Exit Break", false},
                                         {"Machine Check Break", false}}));
  EXPECT_EQ(CallsOf(VESK_SERVICE_BREAK, 2).size(), 4u);  // one state query per known name
}

TEST_F(BreakServiceTest, EnablingUsesTheLibrarysOwnSpellingOfTheName) {
  SetBreakConditionNames({"Init", "SMMENTRY"});
  // This listing teaches the service that id 3 is spelled "SMMENTRY"; without it both requests
  // below would be refused.
  List();
  VeskSim_ClearCallLog();
  breaks->RequestEnableHook(3, haltedThread);    // SMM entry
  breaks->RequestDisableHook(1, runningThread);  // init; no thread state is tested
  // Slot 3 is the set call: text holds the name as sent, and args[0] the wanted state, 1 to enable
  // and 0 to disable.
  const auto sets = CallsOf(VESK_SERVICE_BREAK, 3);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_STREQ(sets[0].text, "SMMENTRY");
  EXPECT_EQ(sets[0].deviceId, haltedThread);
  EXPECT_EQ(sets[0].args[0], 1u);
  EXPECT_STREQ(sets[1].text, "Init");
  EXPECT_EQ(sets[1].deviceId, runningThread);
  EXPECT_EQ(sets[1].args[0], 0u);
}

TEST_F(BreakServiceTest, ConditionsNotListedYetCannotBeEnabledOrDisabled) {
  ExpectRefusedWithoutLibraryCall([&] { breaks->RequestEnableHook(3, haltedThread); }, 21);
  SetBreakConditionNames({"init"});
  List();
  // Listing "init" makes id 1 usable, but id 3 is still refused.
  ExpectRefusedWithoutLibraryCall([&] { breaks->RequestDisableHook(3, haltedThread); }, 21);
}

TEST_F(BreakServiceTest, NoKnownNameListsNothingAndAsksNoState) {
  // "initx" is one letter longer than a known name and "ini" one shorter, so a prefix match in
  // either direction would show up as an entry.
  SetBreakConditionNames({"bogus", "initx", "ini", ""});
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(CallsOf(VESK_SERVICE_BREAK, 2).size(), 0u);
}

TEST_F(BreakServiceTest, OnlyState1CountsAsEnabled) {
  SetBreakConditionNames({"shutdown"});
  struct Row {
    const char* what;
    std::uint32_t action;
    std::uint64_t state;
    bool enabled;
  };
  // In the first row the query succeeds without writing its output, so false is expected only
  // because the service starts from a value other than 1. State 2 rules out a plain non-zero test.
  const Row rows[] = {
      {"left unwritten", VESKSIM_ACTION_SKIP_OUTPUT, 0, false},
      {"state 2", VESKSIM_ACTION_SET_OUTPUT, 2, false},
      {"state 1", VESKSIM_ACTION_SET_OUTPUT, 1, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VeskSim_Rule state;
    VeskSim_InitRule(&state, VESK_SERVICE_BREAK, 2);
    state.action = row.action;
    state.value = row.state;
    // The rule lasts for one row and is removed at its end, so it cannot answer the next row's
    // query.
    const std::uint32_t rule = VeskSim_AddRule(&state);
    EXPECT_EQ(List(), (std::vector<Listed>{{"Shutdown Break", row.enabled}}));
    VeskSim_RemoveRule(rule);
  }
}

TEST_F(BreakServiceTest, ANameThatFillsItsWholeEntryEndsThere) {
  // 260 chars without a NUL, then a known name in the next entry.
  SetBreakConditionNames({std::string(260, 'x'), "reset"});
  EXPECT_EQ(List(), (std::vector<Listed>{{"Reset Break", false}}));
  // The last entry filled up to the end of the buffer is read no further (ASan would see it).
  std::vector<std::string> names(63, "bogus");
  // After 63 fillers this is the 64th name, so no following entry can supply a terminator.
  names.push_back(std::string(260, 'y'));
  SetBreakConditionNames(names);
  EXPECT_TRUE(List().empty());
}

TEST_F(BreakServiceTest, LibraryFailures) {
  VeskSim_FailOnce(VESK_SERVICE_BREAK, 1, VESK_E_INVALID_DEVICE, "no such domain");
  ExpectLibraryFailure([&] { List(); }, 34, "no such domain",
                       "InnerPtr()->GetBreakConditions(targetDomain, numBreakNames, breakName)");

  // A failing state query leaves what was appended before it.
  SetBreakConditionNames({"init", "reset"});
  VeskSim_Rule second;
  VeskSim_InitRule(&second, VESK_SERVICE_BREAK, 2);
  // The query for "init" passes and the one for "reset" fails, so exactly one finished entry is in
  // the list when the exception leaves.
  second.match = VESKSIM_MATCH_NTH;
  second.nth = 2;
  second.action = VESKSIM_ACTION_FAIL;
  second.error = VESK_E_TIMEOUT;
  std::strcpy(second.message, "probe timed out");
  VeskSim_AddRule(&second);
  std::list<kolt_s_bplist> entries;
  ExpectLibraryFailure([&] { breaks->GetSupportedBreaks(entries, targetDomain); }, 33,
                       "probe timed out",
                       "InnerPtr()->GetBreakCondition(targetDomain, breakName[i], &hookState)");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_STREQ(entries.front().desc.breakName, "Init Break");

  // The rule is permanent because both requests below must meet it. The listing that failed above
  // had already learned "init", so id 1 gets as far as the library call.
  VeskSim_FailAlways(VESK_SERVICE_BREAK, 3, VESK_E_INVALID_DEVICE, "not a thread");
  ExpectLibraryFailure([&] { breaks->RequestEnableHook(1, haltedThread); }, 34, "not a thread",
                       "InnerPtr()->SetBreakCondition( devId, hookname.c_str(), "
                       "static_cast<VESK_UINT32>(HookState::Enabled))");
  ExpectLibraryFailure([&] { breaks->RequestDisableHook(1, haltedThread); }, 34, "not a thread",
                       "InnerPtr()->SetBreakCondition( devId, hookname.c_str(), "
                       "static_cast<VESK_UINT32>(HookState::Disabled))");
}

TEST(BreakConditionIdsTest, DisplayNamesConditionIdsAndReservedBreakpointIds) {
  struct Row {
    const char* displayName;
    std::uint32_t conditionId;
    std::uint32_t breakpointId;
  };
  // The ids follow no common offset: condition 1 maps to 2003 but condition 3 to 2000, and the
  // condition ids skip 5 to 9.
  const Row rows[] = {
      {"Init Break", 1, 2003},           {"Reset Break", 2, 2002},
      {"SMM Entry Break", 3, 2000},      {"SMM Exit Break", 4, 2001},
      {"VM Launch Break", 10, 2004},     {"VM Exit Break", 11, 2005},
      {"Machine Check Break", 12, 2006}, {"Shutdown Break", 13, 2007},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.displayName);
    EXPECT_EQ(BreakService::GetConditionIdByDisplayName(row.displayName), row.conditionId);
    EXPECT_EQ(BreakService::ToKoltBreakpointId(row.conditionId), row.breakpointId);
    EXPECT_EQ(BreakService::FromKoltBreakpointId(row.breakpointId), row.conditionId);
  }
  // Display names must match exactly; a different case, a missing word or a trailing blank gives
  // 0, meaning no condition.
  for (const char* other : {"init break", "SMM Entry", "", "Init Break "}) {
    EXPECT_EQ(BreakService::GetConditionIdByDisplayName(other), 0u) << other;
  }
  // 1999 and 2008 lie just outside the reserved range 2000 to 2007, and 3 is a condition id, not a
  // breakpoint id.
  for (std::uint32_t other : {0u, 1999u, 2008u, 3u}) {
    EXPECT_EQ(BreakService::FromKoltBreakpointId(other), 0u) << other;
  }
  // This direction throws instead of returning 0. The values 5 and 9 are the ends of the gap, 14
  // follows the last id, and 2000 is already a breakpoint id.
  for (std::uint32_t other : {0u, 5u, 9u, 14u, 2000u}) {
    try {
      BreakService::ToKoltBreakpointId(other);
      ADD_FAILURE() << "no exception for " << other;
    } catch (const KOLTStdException& failure) {
      EXPECT_EQ(failure.Code(), 21u);
      EXPECT_EQ(failure.Detail(), "");
    }
  }
}

}  // namespace
