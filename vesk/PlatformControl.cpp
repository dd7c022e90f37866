/*
 * Issues the two platform-wide operations and waits for each to finish. Both follow the same path:
 * a ReceiptWrapper takes the receipt, CheckCall tests whether the library accepted the request,
 * and Flush waits for completion.
 */
#include "vesk/PlatformControl.h"

#include "vesk/ReceiptWrapper.h"

namespace KOLTVESK {

PlatformControl::PlatformControl(std::shared_ptr<IVESKApi> veskApiAccess,
                                 std::shared_ptr<OperationReceipt> operationReceipt)
    : VESKServiceWrapper(VESK_SERVICE_PLATFORMCONTROL, std::move(veskApiAccess)),
      _operationReceipt(std::move(operationReceipt)) {}

PlatformControl::~PlatformControl() = default;

void PlatformControl::PowerCycleTarget() const {
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->PowerCycleTarget(VESK_INVALID_DEVICE_ID, &rcpt.Handle),
            "KOLTVESK::PlatformControl::PowerCycleTarget",
            "InnerPtr()->PowerCycleTarget(VESK_INVALID_DEVICE_ID, &rcpt.Handle)");
  // Without this wait the method would return, and rcpt would destroy the receipt, while the power
  // cycle might still be under way.
  _operationReceipt->Flush(rcpt.Handle);
}

void PlatformControl::ResetTarget() const {
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->ResetTarget(VESK_INVALID_DEVICE_ID, &rcpt.Handle),
            "KOLTVESK::PlatformControl::ResetTarget",
            "InnerPtr()->ResetTarget(VESK_INVALID_DEVICE_ID, &rcpt.Handle)");
  // Reached only when the reset was accepted; a refusal throws above, and rcpt destroys a receipt
  // if one was written.
  _operationReceipt->Flush(rcpt.Handle);
}

}  // namespace KOLTVESK
