/*
 * Holds the fixed lists of register ids behind the views and hands them out as one span. The id
 * arrays and kViews are constants of static storage, so the span RegisterViews returns stays valid
 * for the whole run and needs no lock.
 */
#include "vesk/RegisterViews.h"

#include <array>

namespace KOLTVESK {

namespace {

// The array size is stated: a longer list does not compile, but a shorter one leaves zero ids at
// its end.
constexpr std::array<kolt_e_regid, 18> kGeneral64 = {
    KOLT_REG_RAX, KOLT_REG_RBX, KOLT_REG_RCX, KOLT_REG_RDX, KOLT_REG_RSI, KOLT_REG_RDI,
    KOLT_REG_RSP, KOLT_REG_RBP, KOLT_REG_R8,  KOLT_REG_R9,  KOLT_REG_R10, KOLT_REG_R11,
    KOLT_REG_R12, KOLT_REG_R13, KOLT_REG_R14, KOLT_REG_R15, KOLT_REG_RIP, KOLT_REG_RFLAGS};

// EAX and RAX share hardware but have ids of their own, so listing both keeps each id in one view.
constexpr std::array<kolt_e_regid, 10> kGeneral32 = {
    KOLT_REG_EAX, KOLT_REG_ECX, KOLT_REG_EDX, KOLT_REG_EBX,    KOLT_REG_ESP,
    KOLT_REG_EBP, KOLT_REG_ESI, KOLT_REG_EDI, KOLT_REG_EFLAGS, KOLT_REG_EIP};

constexpr std::array<kolt_e_regid, 6> kSelectors = {KOLT_REG_CS, KOLT_REG_SS, KOLT_REG_DS,
                                                    KOLT_REG_ES, KOLT_REG_FS, KOLT_REG_GS};

constexpr std::array<kolt_e_regid, 5> kControl = {KOLT_REG_CR0, KOLT_REG_CR2, KOLT_REG_CR3,
                                                  KOLT_REG_CR4, KOLT_REG_CR8};

constexpr std::array<kolt_e_regid, 6> kDebug = {KOLT_REG_DR0, KOLT_REG_DR1, KOLT_REG_DR2,
                                                KOLT_REG_DR3, KOLT_REG_DR6, KOLT_REG_DR7};

// 4 table registers, 8 limits, 8 bases and 6 access rights make 26; LDT and TSS have no
// access-rights entry.
constexpr std::array<kolt_e_regid, 26> kDescriptors = {
    KOLT_REG_IDT_BASE, KOLT_REG_IDT_LIMIT, KOLT_REG_GDT_BASE,  KOLT_REG_GDT_LIMIT,
    KOLT_REG_CS_LIMIT, KOLT_REG_SS_LIMIT,  KOLT_REG_GS_LIMIT,  KOLT_REG_FS_LIMIT,
    KOLT_REG_ES_LIMIT, KOLT_REG_DS_LIMIT,  KOLT_REG_LDT_LIMIT, KOLT_REG_TSS_LIMIT,
    KOLT_REG_CS_BASE,  KOLT_REG_SS_BASE,   KOLT_REG_GS_BASE,   KOLT_REG_FS_BASE,
    KOLT_REG_ES_BASE,  KOLT_REG_DS_BASE,   KOLT_REG_LDT_BASE,  KOLT_REG_TSS_BASE,
    KOLT_REG_CS_AR,    KOLT_REG_SS_AR,     KOLT_REG_GS_AR,     KOLT_REG_FS_AR,
    KOLT_REG_ES_AR,    KOLT_REG_DS_AR};

constexpr std::array<RegisterGroup, 6> kViews = {
    RegisterGroup(kGeneral64), RegisterGroup(kGeneral32), RegisterGroup(kSelectors),
    RegisterGroup(kControl),   RegisterGroup(kDebug),     RegisterGroup(kDescriptors)};

}  // namespace

std::span<const RegisterGroup> RegisterViews() {
  return kViews;
}

}  // namespace KOLTVESK
