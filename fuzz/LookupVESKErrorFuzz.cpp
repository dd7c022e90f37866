// Library errors with arbitrary codes and messages: the mapping always yields a code and never
// throws, and it depends on nothing but its two arguments.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzInput.h"
#include "vesk/LookupVESKError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint32_t error = input.Take<uint32_t>();
  const std::string message = input.TakeRest();
  const uint32_t first = KOLTVESK::lookupVESKError(error, message);
  const uint32_t again = KOLTVESK::lookupVESKError(error, message);
  if (first != again) std::abort();
  return 0;
}
