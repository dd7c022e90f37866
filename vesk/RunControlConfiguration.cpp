/*
 * Reads and sets the stepping mode of a core group through the library's service table. Both
 * operations hand the library's answer to CheckCall together with the method name and call text
 * that identify a failure.
 */
#include "vesk/RunControlConfiguration.h"

namespace KOLTVESK {

RunControlConfiguration::RunControlConfiguration(std::shared_ptr<IVESKApi> veskApiAccess,
                                                 std::shared_ptr<OperationReceipt> operationReceipt)
    : VESKServiceWrapper(VESK_SERVICE_RUNCONTROLCONFIGURATION, std::move(veskApiAccess)),
      _operationReceipt(std::move(operationReceipt)) {}

RunControlConfiguration::~RunControlConfiguration() = default;

void RunControlConfiguration::GetStepMode(const std::uint32_t& coreGroupId,
                                          std::uint32_t* stepMode) const {
  // The library writes the mode straight into the caller's variable.
  CheckCall(InnerPtr()->GetStepMode(coreGroupId, stepMode),
            "KOLTVESK::RunControlConfiguration::GetStepMode",
            "InnerPtr()->GetStepMode(coreGroupId, stepMode)");
}

void RunControlConfiguration::SetStepMode(const std::uint32_t& coreGroupId,
                                          std::uint32_t stepMode) const {
  // The mode goes on as given; a value other than 0 or 1 is left to the library.
  CheckCall(InnerPtr()->SetStepMode(coreGroupId, stepMode),
            "KOLTVESK::RunControlConfiguration::SetStepMode",
            "InnerPtr()->SetStepMode(coreGroupId, stepMode)");
}

}  // namespace KOLTVESK
