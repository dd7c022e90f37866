#pragma once

#include <cstdint>
#include <memory>

#include "vesk/OperationReceipt.h"

namespace KOLTVESK {

// Owns one operation receipt for the length of a service call: the library operation writes into
// Handle, and the destructor destroys the receipt on every way out. A failed destroy is only
// logged; nothing leaves the destructor.
class ReceiptWrapper {
 public:
  explicit ReceiptWrapper(std::shared_ptr<OperationReceipt> receipts);
  ~ReceiptWrapper();

  ReceiptWrapper(const ReceiptWrapper&) = delete;
  ReceiptWrapper& operator=(const ReceiptWrapper&) = delete;

  // 0 until the library writes the receipt of the operation.
  std::uint64_t Handle = 0;

 private:
  std::shared_ptr<OperationReceipt> _receipts;
};

}  // namespace KOLTVESK
