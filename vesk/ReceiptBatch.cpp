#include "vesk/ReceiptBatch.h"

#include <algorithm>
#include <iterator>

#include "core/KOLTStdException.h"
#include "vesk/OutermostExceptionLog.h"

namespace KOLTVESK {

ReceiptBatch::ReceiptBatch(std::shared_ptr<OperationReceipt> receipts, std::uint32_t count)
    : _receipts(std::move(receipts)), _tokens(count, 0) {}

ReceiptBatch::~ReceiptBatch() {
  if (_destroyed) return;
  try {
    // Left early (a refused batch, or an exception while reading): destroy only what the library
    // handed out.
    std::vector<std::uint64_t> written;
    std::copy_if(_tokens.begin(), _tokens.end(), std::back_inserter(written),
                 [](std::uint64_t token) { return token != 0; });
    if (!written.empty()) {
      _receipts->DestroyMany(written.data(), static_cast<std::uint32_t>(written.size()));
    }
  } catch (...) {
    LogOutermostException("KOLTVESK::ReceiptBatch::~ReceiptBatch");
  }
}

void ReceiptBatch::ReadValuesAsUInt64(std::vector<std::uint64_t>& values) {
  bool failed = false;
  KoltErrorCode failedCode = 0;
  values.reserve(values.size() + _tokens.size());
  for (const std::uint64_t token : _tokens) {
    std::uint64_t value = 0;
    try {
      _receipts->GetValueAsUInt64(token, &value);
    } catch (const KOLTStdException& failure) {
      failed = true;
      failedCode = failure.Code();
    }
    values.push_back(value);
  }
  DestroyTokens();
  if (failed) throw KOLTStdException(failedCode);
}

void ReceiptBatch::DestroyTokens() {
  // A failed DestroyMany is not tried again by the destructor.
  _destroyed = true;
  _receipts->DestroyMany(_tokens.data(), Count());
}

}  // namespace KOLTVESK
