/*
 * Finds receipts by handle and can mark every live one complete, leaving its result and deadline
 * unchanged.
 */
#include "sim/objects/Receipts.h"

namespace vesksim {

Receipt* ReceiptStore::Find(VESK_RECEIPT handle) {
  auto found = live_.find(handle);
  return found == live_.end() ? nullptr : &found->second;
}

void ReceiptStore::CompleteAll() {
  for (auto& [handle, receipt] : live_) receipt.complete = true;
}

}  // namespace vesksim
