// The register-name table: the library's name of every register the target-control interface
// numbers, for threads running 64-bit and 32-bit code.
#include <array>
#include <string>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "vesk/RegisterService.h"

namespace KOLTVESK {

namespace {

// Library register names by kolt_e_regid for a thread running 64-bit code; nullptr marks an id
// that names no register.
// clang-format off
constexpr std::array<const char*, 188> kRegisterNames64 = {
    // 0-7
    "eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
    // 8-16
    "al", "ah", "ax", "bl", "bh", "bx", "cl", "ch", "cx",
    // 17-24
    "dl", "dh", "dx", "di", "si", "bp", "sp", "fl",
    // 25-27
    "eflags", "ip", "eip",
    // 28, 29
    nullptr, nullptr,
    // 30-37
    "cs", "csar", "csbas", "cslim", "ds", "dsar", "dsbas", "dslim",
    // 38-45
    "ss", "ssar", "ssbas", "sslim", "es", "esar", "esbas", "eslim",
    // 46-53
    "fs", "fsar", "fsbas", "fslim", "gs", "gsar", "gsbas", "gslim",
    // 54-56
    "hsar", "hsbas", "hslim",
    // 57-61
    "cr0", "cr1", "cr2", "cr3", "cr4",
    // 62-69
    "dr0", "dr1", "dr2", "dr3", "dr4", "dr5", "dr6", "dr7",
    // 70-73
    "gdtbas", "gdtlim", "idtbas", "idtlim",
    // 74-77
    "ldtsel", "ldtbas", "ldtlim", "ldtar",
    // 78-81
    "tr", "tssbas", "tsslim", "tssar",
    // 82-93
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
    // 94-96
    "fcs", "fds", "fea",
    // 97-104
    "st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7",
    // 105-107
    nullptr, nullptr, nullptr,
    // 108
    "pdr",
    // 109
    nullptr,
    // 110-117
    "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7",
    // 118-123
    "fcr", "fsw", "ftw", "fip", nullptr, "fop",
    // 124-131: the same eight registers as 110-117
    "mm0", "mm1", "mm2", "mm3", "mm4", "mm5", "mm6", "mm7",
    // 132-139
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7",
    // 140-147
    "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15",
    // 148
    "mxcsr",
    // 149-156
    "ymm0", "ymm1", "ymm2", "ymm3", "ymm4", "ymm5", "ymm6", "ymm7",
    // 157-164
    "ymm8", "ymm9", "ymm10", "ymm11", "ymm12", "ymm13", "ymm14", "ymm15",
    // 165-167
    nullptr, nullptr, nullptr,
    // 168-175
    "rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rsp", "rbp",
    // 176-183
    "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15",
    // 184-187
    "rip", "rflags", nullptr, "cr8",
};
// clang-format on

// A thread running 32-bit code names the 64-bit general registers and the instruction pointer
// by their 32-bit names; every other id has the same name in both sets.
const char* Name32Bit(std::uint32_t id) {
  switch (id) {
    case KOLT_REG_RAX:
      return "eax";
    case KOLT_REG_RBX:
      return "ebx";
    case KOLT_REG_RCX:
      return "ecx";
    case KOLT_REG_RDX:
      return "edx";
    case KOLT_REG_RSI:
      return "esi";
    case KOLT_REG_RDI:
      return "edi";
    case KOLT_REG_RSP:
      return "esp";
    case KOLT_REG_RBP:
      return "ebp";
    case KOLT_REG_RIP:
      return "eip";
    default:
      return nullptr;
  }
}

}  // namespace

void RegisterService::GetRegName(kolt_e_regid id, std::string& name,
                                 std::uint32_t registerNameSet) {
  name.clear();
  name = RegName(id, registerNameSet);
}

const char* RegisterService::RegName(kolt_e_regid id, std::uint32_t registerNameSet) {
  // The failures are logged under the name of the operation that callers know.
  static constexpr const char* kMethod = "KOLTVESK::RegisterService::GetRegName";
  const auto index = static_cast<std::uint32_t>(id);
  if (registerNameSet == kRegisterNames32Bit) {
    if (const char* name32 = Name32Bit(index)) return name32;
  } else if (registerNameSet != kRegisterNames64Bit) {
    KOLT_LOG_LINE(kMethod, "Unknown register type: " << registerNameSet);
    throw KOLTStdException(52);
  }
  if (index >= kRegisterNames64.size() || kRegisterNames64[index] == nullptr) {
    KOLT_LOG_LINE(kMethod, "Unknown register ID: " << static_cast<std::int32_t>(index));
    throw KOLTStdException(52);
  }
  return kRegisterNames64[index];
}

}  // namespace KOLTVESK
