/*
 * Stores the results of operations under new handles and lets callers wait for them. IssueReceipt
 * adds the entry, and AwaitReceipt blocks until that entry is complete, reaches its deadline or is
 * gone. Both work on the store in sim.state, and stateChanged wakes the waiters when it changes.
 */
#include "sim/services/Receipting.h"

namespace vesksim {

VESK_RECEIPT IssueReceipt(Simulator& sim, Receipt receipt) {
  const VESK_RECEIPT handle = sim.ids.receipt.fetch_add(1);
  ReceiptStore& store = sim.state.receipts;
  // In deferred mode an autoCompleteMs of 0 sets no deadline, so the receipt stays open until
  // something else completes or removes it.
  if (store.deferred) {
    receipt.complete = false;
    if (store.autoCompleteMs != 0) {
      receipt.hasDeadline = true;
      receipt.completeAt =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(store.autoCompleteMs);
    }
  }
  store.Add(handle, std::move(receipt));
  return handle;
}

Receipt* AwaitReceipt(Simulator& sim, std::unique_lock<std::mutex>& lock, VESK_RECEIPT handle) {
  for (;;) {
    // The handle is looked up again on each pass, because the entry may have been removed while
    // the mutex was released.
    Receipt* receipt = sim.state.receipts.Find(handle);
    if (receipt == nullptr || receipt->complete) return receipt;
    if (receipt->hasDeadline && std::chrono::steady_clock::now() >= receipt->completeAt) {
      receipt->complete = true;
      return receipt;
    }
    // The count goes up before the notification, so a thread woken by it can already see that
    // someone is waiting on a receipt.
    ++sim.receiptWaiters;
    sim.stateChanged.notify_all();
    if (receipt->hasDeadline) {
      sim.stateChanged.wait_until(lock, receipt->completeAt);
    } else {
      sim.stateChanged.wait(lock);
    }
    --sim.receiptWaiters;
  }
}

}  // namespace vesksim
