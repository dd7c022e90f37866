#pragma once

#include "sim/model/TargetModel.h"

namespace vesksim {

// A thread halted in 64-bit mode on the default page tables (see VeskSimControl.h).
void InitializeThread(SimThread& thread);
// The default platform: one domain, one core group of four threads, page tables, a DMA port.
TargetModel DefaultTarget();

}  // namespace vesksim
