/*
 * Ties a receipt's release to scope exit, including exits before any receipt was written.
 */
#include "vesk/ReceiptWrapper.h"

#include "vesk/OutermostExceptionLog.h"

namespace KOLTVESK {

ReceiptWrapper::ReceiptWrapper(std::shared_ptr<OperationReceipt> receipts)
    : _receipts(std::move(receipts)) {}

ReceiptWrapper::~ReceiptWrapper() {
  try {
    if (Handle != 0 && _receipts) _receipts->Destroy(Handle);
  } catch (...) {
    // Destructors are noexcept by default, so an escaping exception would end the process.
    LogOutermostException("KOLTVESK::ReceiptWrapper::~ReceiptWrapper");
  }
}

}  // namespace KOLTVESK
