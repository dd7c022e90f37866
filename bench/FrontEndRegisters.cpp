/*
 * Builds the list of register ids afresh on each call, the integer registers first, then the
 * segment and control registers.
 */
#include "bench/FrontEndRegisters.h"

#include <cstdint>

namespace exdivesk::bench {

std::vector<kolt_e_regid> FrontEndRegisterIds() {
  std::vector<kolt_e_regid> ids;
  // Relies on the ids from RAX to RFLAGS being consecutive.
  for (std::uint32_t id = KOLT_REG_RAX; id <= KOLT_REG_RFLAGS; ++id) {
    ids.push_back(static_cast<kolt_e_regid>(id));
  }
  for (kolt_e_regid id :
       {KOLT_REG_CS, KOLT_REG_DS, KOLT_REG_SS, KOLT_REG_ES, KOLT_REG_FS, KOLT_REG_GS, KOLT_REG_CR0,
        KOLT_REG_CR2, KOLT_REG_CR3, KOLT_REG_CR4, KOLT_REG_CR8}) {
    ids.push_back(id);
  }
  return ids;
}

}  // namespace exdivesk::bench
