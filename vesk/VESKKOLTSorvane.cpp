/*
 * Connects through a library implementation that can be chosen by path. Connect processes the
 * arguments first, null counting as empty text, and a non-empty implPath then gives the library
 * the DLL to use. Both steps have to precede the base class Connect, which makes the connection.
 */
#include "vesk/VESKKOLTSorvane.h"

#include <sstream>
#include <string>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/PrintToHost.h"

namespace KOLTVESK {

namespace {
constexpr const char* kConnect = "KOLTVESK::VESKKOLTSorvane::Connect";
constexpr const char* kImplementationFile = "VeskApi_x64.dll";
}  // namespace

VESKKOLTSorvane::VESKKOLTSorvane(std::shared_ptr<IVESKApi> veskApiAccess, std::uint32_t coreGroup)
    : VESKKOLTBase(std::move(veskApiAccess), coreGroup) {}

VESKKOLTSorvane::~VESKKOLTSorvane() = default;

kolt_e_ret VESKKOLTSorvane::Connect(kolt_s_con* block) {
  if (block == nullptr) throw KOLTStdException(2);
  _processKOLTArguments(block->arguments != nullptr ? block->arguments : "");
  if (!implPath.empty()) {
    PrintToHost("INFO: Using Sorvane from " + implPath);
    const std::string path = implPath + "\\" + kImplementationFile;
    const std::uint32_t error = _veskApiAccess->SetVeskApiImplementationPath(path.c_str());
    if (error != 0) {
      // The library keeps its own default then; the connection is still worth trying.
      KOLT_LOG_LINE(kConnect, "VeskApiAccess_SetVeskApiImplementationPath() failed with "
                                  << std::hex << error);
    }
  }
  return VESKKOLTBase::Connect(block);
}

// Accepts types 0, 1 and 2. The base class Reset asks this only when the reset is not forced.
bool VESKKOLTSorvane::IsResetTypeSupported(uint32_t resetType) {
  return resetType < 3;
}

}  // namespace KOLTVESK
