/*
 * Checks that RequireHalted lets a halted thread pass and otherwise throws a KOLTStdException:
 * code 36 for a running thread, 56 for an id the list does not know or when there is no list at
 * all. Fake trackers in a real StateManagerList supply the answers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/KOLTStdException.h"
#include "state/RequireHalted.h"
#include "state/StateManagerList.h"
#include "tests/state/FakeStateManager.h"

namespace KOLTVESK {
namespace {

constexpr std::uint32_t kHaltedThread = 4;
constexpr std::uint32_t kRunningThread = 9;
constexpr std::uint32_t kUnknownThread = 5;
constexpr std::uint32_t kNoThrow = 0;

TEST(RequireHaltedTest, AnswersByTheThreadsTracker) {
  auto halted = std::make_shared<FakeStateManager>(kHaltedThread);
  auto running = std::make_shared<FakeStateManager>(kRunningThread);
  // Fakes start out halted, so only this one needs changing.
  running->halted = false;
  auto list = std::make_shared<StateManagerList>();
  list->SetStateManagers({{kHaltedThread, halted}, {kRunningThread, running}});

  const struct {
    const char* name;
    std::shared_ptr<StateManagerList> list;
    std::uint32_t did;
    std::uint32_t expectedCode;
  } kCases[] = {
      {"halted", list, kHaltedThread, kNoThrow},
      {"running", list, kRunningThread, 36},
      {"unknown", list, kUnknownThread, 56},
      {"no list", nullptr, kHaltedThread, 56},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      RequireHalted(c.list, c.did);
      // Reached only when nothing was thrown, so a case that expects 36 or 56 fails here against
      // 0.
      EXPECT_EQ(c.expectedCode, kNoThrow);
    } catch (const KOLTStdException& e) {
      EXPECT_EQ(e.Code(), c.expectedCode);
      EXPECT_EQ(e.Detail(), "");
    }
  }
}

}  // namespace
}  // namespace KOLTVESK
