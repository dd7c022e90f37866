/*
 * Empties and switches the caches, with both paths going through Invalidate.
 */
#include "core/KOLTCacheManager.h"

#include "core/KOLTLogger.h"

void KOLTCacheManager::Invalidate() {
  memoryCache.clear();
  registerCache.clear();
  ForgetFetchedRegisters();
  KOLT_LOG_LINE("KOLTCacheManager::Invalidate", "KOLT Caches are cleared");
}

void KOLTCacheManager::ForgetFetchedRegisters() {
  fetchedRegisters.Clear();
  // Reset together with the values: a group still marked as fetched would no longer match the
  // emptied list.
  fetchedRegisterGroups = 0;
}

void KOLTCacheManager::SetEnabled(bool enable) {
  if (enable) {
    KOLT_LOG_LINE("KOLTCacheManager::SetEnabled", "Enabling caches");
    Invalidate();
    memoryCacheEnabled = true;
    registerCacheEnabled = true;
  } else {
    KOLT_LOG_LINE("KOLTCacheManager::SetEnabled", "Disabling caches");
    memoryCacheEnabled = false;
    registerCacheEnabled = false;
    Invalidate();
  }
}
