// Platform reset through the reset-control port.
#include <cstdint>
#include <sstream>

#include "core/CKOLTDefault.h"
#include "core/KOLTRegisterAccess.h"
#include "core/KOLTStdException.h"
#include "core/PrintToHost.h"

namespace {

constexpr uint64_t kResetControlPort = 0xCF9;
constexpr uint64_t kFullResetValue = 6;  // system reset with CPU reset

}  // namespace

kolt_e_ret CKOLTDefault::IOPortReset() {
  return RunFramed("CKOLTDefault::IOPortReset", [&] {
    s_KOLTaddr port = kolt_x86::MakeAddress(KOLT_ADDR_LINEAR, kResetControlPort);
    kolt_u_regval value{};
    value.u64 = kFullResetValue;
    const kolt_e_ret written = WritePort(&port, 1, &value);

    std::ostringstream text;
    text << "INFO: Writing 0x" << std::hex << kFullResetValue << " to port 0x" << kResetControlPort
         << " to trigger reset";
    PrintToHost(text);

    // A refused port write is no reset: say so instead of reporting success.
    if (written != KOLT_OK) {
      throw KOLTStdException(48);
    }
    return KOLT_OK;
  });
}
