/*
 * Treats an environment variable as a switch by presence, so 0 enables too.
 */
#include "exdi/DmaHelper.h"

#include <cstdlib>

bool IsDmaEnabledByEnvironment() {
  return std::getenv("PELM_DMA_ENABLED") != nullptr;
}
