// The store of the back end's two caches (memory and registers), each with its own enable flag,
// and of the register values fetched ahead of being asked for. The back end fills and consults
// the maps and flags directly; this class empties them and switches them on and off. No lock: only
// target-control operations use it, and the call gate serialises those.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/CKOLT.h"
#include "core/FetchedRegisterValues.h"

// One memory-cache entry: the address record of the read and the bytes it returned.
struct KOLTMemoryCacheEntry {
  s_KOLTaddr address;
  std::vector<uint8_t> bytes;
};

class KOLTCacheManager {
 public:
  // Empties both caches, and the values fetched ahead, whatever the flags say.
  void Invalidate();
  // Drops the values fetched ahead and the record of which groups were fetched; logs nothing.
  void ForgetFetchedRegisters();
  // Switches both caches together; every switch empties them, so no value read while a cache
  // was off can answer once it is on again.
  void SetEnabled(bool enable);

  bool memoryCacheEnabled = true;                        // gates lookups in memoryCache
  std::map<uint64_t, KOLTMemoryCacheEntry> memoryCache;  // by address offset
  bool registerCacheEnabled = true;                      // gates lookups in registerCache
  std::map<kolt_e_regid, uint64_t> registerCache;        // value last read, by register
  // Values that came from the target without a read of their own (a batch read of several
  // registers), by register: the first read of one takes it from here instead of asking the
  // target, and only then does it enter registerCache. Emptied with the caches.
  FetchedRegisterValues fetchedRegisters;
  // The register groups whose batch read was made (or refused) since the caches were emptied.
  uint32_t fetchedRegisterGroups = 0;
};
