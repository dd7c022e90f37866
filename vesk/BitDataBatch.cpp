/*
 * Keeps the records of one write batch in a vector of fixed length, so the addresses given to the
 * library stay valid from Prepare to the destructor.
 */
#include "vesk/BitDataBatch.h"

#include "core/KOLTStdException.h"
#include "vesk/OutermostExceptionLog.h"

namespace KOLTVESK {

BitDataBatch::BitDataBatch(std::shared_ptr<BitDataService> bitDataService, std::uint32_t count)
    : _bitDataService(std::move(bitDataService)), _records(count, VESK_BitData{}) {}

BitDataBatch::~BitDataBatch() {
  if (!_prepared) return;
  try {
    // Passes all records, including those that were prepared but never created because a Create
    // threw midway.
    _bitDataService->DestroyManyBitData(_records.data(), Count());
  } catch (...) {
    LogOutermostException("KOLTVESK::BitDataBatch::~BitDataBatch");
  }
}

void BitDataBatch::Prepare() {
  _bitDataService->InitBitDataArray(_records.data(), Count(), BitDataService::kRecordSize);
  // Reached only when the call above did not throw, so a refused preparation leaves nothing for
  // the destructor to destroy.
  _prepared = true;
}

void BitDataBatch::Create(std::uint32_t index, std::uint32_t bitSize, std::uint64_t value) {
  // An index past the batch would have the library write outside the array.
  if (index >= Count()) throw KOLTStdException(3);
  _bitDataService->Create(&_records[index], bitSize, value);
}

}  // namespace KOLTVESK
