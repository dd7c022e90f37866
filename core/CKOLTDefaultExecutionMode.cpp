// Execution mode of a hardware thread, decided from EFLAGS, CR0, the CS descriptor, CR4 and EFER;
// each register is read only where the decision needs it.
#include <string>

#include "core/CKOLTDefault.h"
#include "core/KOLTLogger.h"
#include "core/KOLTRegisterAccess.h"
#include "core/KOLTStdException.h"

namespace {

// Classifies the thread by a chain of tests that ends at the first mode that fits. The order
// matters, since each later test relies on the earlier ones having ruled their modes out. The form
// taking readers returns only KOLT_OK and reports every failure by throwing, which the page walk
// depends on when it ignores the return value. Once the null check has passed, the caller's mode
// stays EXECUTION_MODE_UNKNOWN if a read fails.
constexpr const char* kOperation = "CKOLTDefault::GetCpuExecutionMode";

constexpr uint64_t kEflagsVm = 1ull << 17;
constexpr uint64_t kCr0Pe = 1ull << 0;
constexpr uint64_t kCr0Pg = 1ull << 31;
constexpr uint64_t kCsLongMode = 1ull << 13;   // L: 64-bit code
constexpr uint64_t kCsDefault32 = 1ull << 14;  // D: default operation size 32
constexpr uint64_t kCr4Pae = 1ull << 5;
// LME is bit 8 and LMA is bit 10: 0x100 + 0x400.
constexpr uint64_t kEferLmeLma = 0x500;
constexpr uint32_t kEferMsr = 0xC0000080;
constexpr uint64_t kRealModeCsLimit = 0xFFFF;

[[noreturn]] void Fail(uint32_t code, const std::string& detail) {
  KOLT_LOG_LINE(kOperation, "Exception thrown!");
  throw KOLTStdException(code, detail);
}

// The detail text names the register, as code 51 is shared by all of these reads.
uint64_t ReadOrFail(const RegisterReader& readRegister, kolt_e_regid id, const char* detail) {
  uint64_t value = 0;
  if (kolt_x86::ReadRegisterU64(readRegister, id, value) != KOLT_OK) {
    Fail(51, detail);
  }
  return value;
}

}  // namespace

kolt_e_ret CKOLTDefault::GetCpuExecutionMode(uint32_t* mode, const RegisterReader& readRegister,
                                             const ExtendedRegisterReader& readExtendedRegister) {
  if (mode == nullptr) {
    Fail(1, "pMode");
  }
  *mode = EXECUTION_MODE_UNKNOWN;

  const uint64_t eflags = ReadOrFail(readRegister, KOLT_REG_EFLAGS, "Reg - EFLAGS");
  // Tested first because virtual-8086 mode runs with CR0.PE set and would otherwise be classed as
  // protected mode.
  if ((eflags & kEflagsVm) != 0) {
    *mode = EXECUTION_MODE_VIRTUAL_8086;
    return KOLT_OK;
  }

  const uint64_t cr0 = ReadOrFail(readRegister, KOLT_REG_CR0, "Reg - CR0");
  if ((cr0 & kCr0Pe) == 0) {
    // A limit above 0xFFFF can remain from an earlier stay in protected mode, so it is reported as
    // a separate real mode.
    const uint64_t csLimit = ReadOrFail(readRegister, KOLT_REG_CS_LIMIT, "Reg - CSLIM");
    *mode = csLimit <= kRealModeCsLimit ? EXECUTION_MODE_REAL : EXECUTION_MODE_REAL_BIG_CS_LIMIT;
    return KOLT_OK;
  }

  const uint64_t csAccessRights = ReadOrFail(readRegister, KOLT_REG_CS_AR, "Reg - CSATR");
  const bool default32 = (csAccessRights & kCsDefault32) != 0;
  const bool longModeCode = (csAccessRights & kCsLongMode) != 0;

  if ((cr0 & kCr0Pg) != 0) {
    const uint64_t cr4 = ReadOrFail(readRegister, KOLT_REG_CR4, "Reg - CR4");
    // Long mode needs both paging and PAE, so without them the MSR request is skipped and the
    // protected-mode answer below applies.
    if ((cr4 & kCr4Pae) != 0) {
      kolt_struct_s_kuextreg request{};
      request.Instruction = KOLT_KUEXT_MSR;
      request.msr.msrIndex = kEferMsr;
      kolt_u_regval efer{};
      if (readExtendedRegister(&request, &efer) != KOLT_OK) {
        Fail(47, "MSR - KU32_EFER");
      }
      // With long mode active, L decides first and D only separates the compatibility modes.
      // Access rights 0xA09B have L set and give 64-bit; 0xC09B have only D set and give 32-bit
      // compatibility, or plain 32-bit protected mode when this test fails.
      if ((efer.u64 & kEferLmeLma) == kEferLmeLma) {
        *mode = longModeCode ? EXECUTION_MODE_64BIT
                             : (default32 ? EXECUTION_MODE_COMPATIBILITY_32
                                          : EXECUTION_MODE_COMPATIBILITY_16);
        return KOLT_OK;
      }
    }
  }

  *mode = default32 ? EXECUTION_MODE_PROTECTED_32 : EXECUTION_MODE_PROTECTED_16;
  return KOLT_OK;
}

kolt_e_ret CKOLTDefault::GetCpuExecutionMode(uint32_t* mode) {
  return RunFramed(kOperation, [&] {
    return GetCpuExecutionMode(mode, OwnRegisterReader(), OwnExtendedRegisterReader());
  });
}
