/*
 * Creates the logger once, sets its starting trace mask and registers an exit handler that closes
 * it without deleting it.
 */
#include "core/KOLTLogger.h"

#include <cstdlib>

KOLTLogger::KOLTLogger() : YORBLogger("KOLT_LOG") {
  ClearTraceMaskBits(0x40 | KOLT_TRACE_STUBS | 0x200);
  SetTraceMaskBits(KOLT_TRACE_PROBEMODE, GetEnvFlag("TRACEMASK_PROBEMODE", false));
}

KOLTLogger& KOLTLogger::Instance() {
  static KOLTLogger* const instance = [] {
    auto* logger = new KOLTLogger();
    std::atexit([] { Instance().Close(); });
    return logger;
  }();
  return *instance;
}
