// The target-control object the call gate creates: the library object with the handling of an
// alternative implementation folder, and the reset types 0, 1 and 2.
#pragma once

#include <cstdint>
#include <memory>

#include "vesk/VESKKOLTBase.h"

namespace KOLTVESK {

class VESKKOLTSorvane : public VESKKOLTBase {
 public:
  VESKKOLTSorvane(std::shared_ptr<IVESKApi> veskApiAccess, std::uint32_t configuredCoreGroup);
  ~VESKKOLTSorvane() override;

  // Processes the arguments, hands an implementation folder given there to the library, then
  // connects as the base does.
  kolt_e_ret Connect(kolt_s_con* block) override;
  bool IsResetTypeSupported(uint32_t resetType) override;
};

}  // namespace KOLTVESK
