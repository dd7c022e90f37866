/*
 * Checks how KOLTCacheManager's two caches, their enable flags and its log lines act together.
 * Each test that needs content puts one entry into each map directly, then opens a log capture,
 * then calls SetEnabled or Invalidate, so the captured lines come from those calls alone.
 * SetEnabled goes through the same clearing as Invalidate, which shows in the log as a second
 * line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/KOLTCacheManager.h"
#include "tests/core/DefaultObjectExpectations.h"
#include "tests/core/KoltLogCapture.h"

namespace {

void Fill(KOLTCacheManager& caches) {
  // Writes to the public maps directly, so the entries get in even while the flags are off.
  caches.memoryCache[0x1000] = KOLTMemoryCacheEntry{{}, {1, 2, 3}};
  caches.registerCache[KOLT_REG_RIP] = 0x1234;
}

TEST(KOLTCacheManagerTest, StartsEnabledAndEmpty) {
  const KOLTCacheManager caches;
  EXPECT_TRUE(caches.memoryCacheEnabled);
  EXPECT_TRUE(caches.registerCacheEnabled);
  EXPECT_TRUE(caches.memoryCache.empty());
  EXPECT_TRUE(caches.registerCache.empty());
}

// Every switch empties both caches, even to the state they already had.
TEST(KOLTCacheManagerTest, EverySwitchEmptiesBothCachesAndLogsInOrder) {
  struct SwitchCase {
    bool from;
    bool to;
    std::vector<std::string> logged;
  };
  const std::string cleared = "KOLTCacheManager::Invalidate: KOLT Caches are cleared";
  for (const SwitchCase& c :
       {SwitchCase{true, true, {"KOLTCacheManager::SetEnabled: Enabling caches", cleared}},
        SwitchCase{false, true, {"KOLTCacheManager::SetEnabled: Enabling caches", cleared}},
        SwitchCase{true, false, {"KOLTCacheManager::SetEnabled: Disabling caches", cleared}},
        SwitchCase{false, false, {"KOLTCacheManager::SetEnabled: Disabling caches", cleared}}}) {
    KOLTCacheManager caches;
    caches.memoryCacheEnabled = caches.registerCacheEnabled = c.from;
    Fill(caches);
    KoltLogCapture log;
    caches.SetEnabled(c.to);
    EXPECT_EQ(caches.memoryCacheEnabled, c.to);
    EXPECT_EQ(caches.registerCacheEnabled, c.to);
    EXPECT_TRUE(caches.memoryCache.empty());
    EXPECT_TRUE(caches.registerCache.empty());
    EXPECT_EQ(LoggedTexts(log.Lines()), c.logged) << c.from << " -> " << c.to;
  }
}

TEST(KOLTCacheManagerTest, InvalidateEmptiesWhateverTheFlagsSayAndAlwaysLogs) {
  KOLTCacheManager caches;
  // Only the memory flag is turned off; the register flag keeps its default of true, so one call
  // meets both states.
  caches.memoryCacheEnabled = false;
  Fill(caches);
  KoltLogCapture log;
  caches.Invalidate();
  caches.Invalidate();
  EXPECT_TRUE(caches.memoryCache.empty());
  EXPECT_TRUE(caches.registerCache.empty());
  EXPECT_FALSE(caches.memoryCacheEnabled) << "emptying leaves the flags";
  // The second call finds both caches empty and still logs, hence two lines.
  EXPECT_EQ(LoggedTexts(log.Lines()).size(), 2u);
}

}  // namespace
