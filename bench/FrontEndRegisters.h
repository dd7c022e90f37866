// The registers the front end reads one by one for a register view of the current thread: every
// integer register (RAX to R15, RIP, RFLAGS), the six segment registers and CR0, CR2, CR3, CR4
// and CR8, 29 in all.
#pragma once

#include <vector>

#include "core/CKOLT.h"

namespace exdivesk::bench {

std::vector<kolt_e_regid> FrontEndRegisterIds();

}  // namespace exdivesk::bench
