/*
 * Keeps the register lists as compile-time constants and picks a set by name width; the two sets
 * differ only in the instruction pointer, RIP or EIP.
 */
#include "state/HaltRegisterGroups.h"

#include <array>

namespace KOLTVESK {

namespace {

// CS limit (real mode only) and EFER (an MSR, with paging and PAE only) are read alone.
constexpr std::array<kolt_e_regid, 6> kExecutionMode64 = {
    KOLT_REG_RIP, KOLT_REG_CS, KOLT_REG_EFLAGS, KOLT_REG_CR0, KOLT_REG_CS_AR, KOLT_REG_CR4};
constexpr std::array<kolt_e_regid, 6> kExecutionMode32 = {
    KOLT_REG_EIP, KOLT_REG_CS, KOLT_REG_EFLAGS, KOLT_REG_CR0, KOLT_REG_CS_AR, KOLT_REG_CR4};

// Used in both sets, since these registers have the same ids at either width.
constexpr std::array<kolt_e_regid, 13> kLinearAddress = {
    KOLT_REG_CS,      KOLT_REG_DS,      KOLT_REG_SS,      KOLT_REG_ES,      KOLT_REG_FS,
    KOLT_REG_GS,      KOLT_REG_CS_BASE, KOLT_REG_DS_BASE, KOLT_REG_SS_BASE, KOLT_REG_ES_BASE,
    KOLT_REG_FS_BASE, KOLT_REG_GS_BASE, KOLT_REG_GDT_BASE};

constexpr std::array<RegisterGroup, 2> kGroups64 = {RegisterGroup(kExecutionMode64),
                                                    RegisterGroup(kLinearAddress)};
constexpr std::array<RegisterGroup, 2> kGroups32 = {RegisterGroup(kExecutionMode32),
                                                    RegisterGroup(kLinearAddress)};

}  // namespace

std::span<const RegisterGroup> HaltRegisterGroups(bool use64BitNames) {
  // The span views a static array, so it stays valid for the whole run. The execution-mode group
  // comes first.
  if (use64BitNames) return kGroups64;
  return kGroups32;
}

}  // namespace KOLTVESK
