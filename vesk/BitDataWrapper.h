#pragma once

#include <memory>

#include "vesk/BitDataService.h"

namespace KOLTVESK {

// Owns one bit-data object for the length of a service call: the caller fills Value with
// BitDataService::Create or CreateFromRawBits and passes its address to the library; the
// destructor destroys it on every way out, even when the create call failed. A failed destroy
// is only logged; nothing leaves the destructor.
class BitDataWrapper {
 public:
  explicit BitDataWrapper(std::shared_ptr<BitDataService> bitDataService);
  ~BitDataWrapper();

  BitDataWrapper(const BitDataWrapper&) = delete;
  BitDataWrapper& operator=(const BitDataWrapper&) = delete;

  // Size 16, the rest zero until a create call fills it.
  VESK_BitData Value;

 private:
  std::shared_ptr<BitDataService> _bitDataService;
};

}  // namespace KOLTVESK
