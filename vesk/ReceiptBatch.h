#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vesk/OperationReceipt.h"

namespace KOLTVESK {

// The tokens of one batch operation (one receipt per item), all 0 until the library's batch entry
// writes them. Whatever way the calling method leaves, the tokens the library wrote are
// destroyed: by ReadValuesAsUInt64 or DestroyTokens on the normal path, else by the destructor,
// which only logs a failure and never throws.
class ReceiptBatch {
 public:
  ReceiptBatch(std::shared_ptr<OperationReceipt> receipts, std::uint32_t count);
  ~ReceiptBatch();

  ReceiptBatch(const ReceiptBatch&) = delete;
  ReceiptBatch& operator=(const ReceiptBatch&) = delete;

  // The token array the batch entry fills, one u64 per item.
  std::uint64_t* Tokens() { return _tokens.data(); }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(_tokens.size()); }

  // After the library accepted a read batch: reads every item's value in item order and appends
  // it to values (0 for an item whose read failed, unless the library wrote it), so values gains
  // exactly Count() entries; then destroys all tokens in one call. When any read failed, throws
  // KOLTStdException with the code of the last failed item and an empty detail.
  void ReadValuesAsUInt64(std::vector<std::uint64_t>& values);

  // After the library accepted a batch without values: destroys all tokens in one call.
  void DestroyTokens();

 private:
  std::shared_ptr<OperationReceipt> _receipts;
  std::vector<std::uint64_t> _tokens;
  bool _destroyed = false;
};

}  // namespace KOLTVESK
