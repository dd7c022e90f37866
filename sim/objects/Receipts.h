#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/vesk/VeskApi.h"

namespace vesksim {

// The result of one library operation, read through its receipt.
struct Receipt {
  bool complete = true;
  bool hasDeadline = false;  // deferred completion with an automatic end
  std::chrono::steady_clock::time_point completeAt{};
  uint32_t error = 0;  // a failed operation answers this from every value read
  std::string message;
  bool nullMessage = false;
  uint64_t value = 0;
  std::vector<uint8_t> bytes;
};

// Live receipts by handle (guarded by Simulator::stateMutex).
class ReceiptStore {
 public:
  void Add(VESK_RECEIPT handle, Receipt receipt) { live_[handle] = std::move(receipt); }
  Receipt* Find(VESK_RECEIPT handle);
  bool Remove(VESK_RECEIPT handle) { return live_.erase(handle) != 0; }
  size_t Count() const { return live_.size(); }
  void CompleteAll();

  bool deferred = false;
  uint32_t autoCompleteMs = 0;

 private:
  std::map<VESK_RECEIPT, Receipt> live_;
};

}  // namespace vesksim
