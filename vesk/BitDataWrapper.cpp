/*
 * Ties the destruction of one bit-data value to the end of a scope.
 */
#include "vesk/BitDataWrapper.h"

#include "vesk/OutermostExceptionLog.h"

namespace KOLTVESK {

BitDataWrapper::BitDataWrapper(std::shared_ptr<BitDataService> bitDataService)
    : Value{}, _bitDataService(std::move(bitDataService)) {
  Value.size = BitDataService::kRecordSize;
}

BitDataWrapper::~BitDataWrapper() {
  try {
    // Runs whether or not Value was ever filled, and is skipped when no service was given.
    if (_bitDataService) _bitDataService->Destroy(&Value);
  } catch (...) {
    LogOutermostException("KOLTVESK::BitDataWrapper::~BitDataWrapper");
  }
}

}  // namespace KOLTVESK
