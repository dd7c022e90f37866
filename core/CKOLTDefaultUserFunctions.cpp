// The numbered user functions: 10004 linear to physical address, 10005 segment:offset to linear
// address, both through this object's own translation operations.
#include <cstdint>
#include <cstring>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"

namespace {

constexpr uint32_t kLinearToPhysical = 10004;
constexpr uint32_t kLogicalToLinear = 10005;
constexpr uint32_t kResultSize = 8;

// Copies byte by byte because a value at offset 2 need not be aligned for its type. Nothing here
// checks bounds: the caller must have checked inputSize first.
template <typename T>
T ReadInput(const void* input, size_t at) {
  T value{};
  std::memcpy(&value, static_cast<const uint8_t*>(input) + at, sizeof value);
  return value;
}

}  // namespace

kolt_e_ret CKOLTDefault::UserFunction(uint32_t id, const void* input, uint32_t inputSize,
                                      void** output, uint32_t* outputSize) {
  return RunFramed("CKOLTDefault::UserFunction", [&] {
    // The caller supplies the result buffer through *output; nothing is allocated here, so a null
    // buffer fails like a null argument.
    if (input == nullptr || output == nullptr || outputSize == nullptr || *output == nullptr) {
      return KOLT_FAILED;
    }
    uint64_t result = 0;
    if (id == kLinearToPhysical) {
      if ((inputSize != 4 && inputSize != 8) || *outputSize < kResultSize) {
        return KOLT_FAILED;
      }
      // A 4-byte address is zero-extended to 64 bits, so 0xFFFFF000 stays 0x00000000FFFFF000.
      const uint64_t linear =
          inputSize == 4 ? ReadInput<uint32_t>(input, 0) : ReadInput<uint64_t>(input, 0);
      if (CalculatePhysAddrFromLinAddr(linear, &result) != KOLT_OK) {
        return KOLT_FAILED;
      }
    } else if (id == kLogicalToLinear) {
      // The selector takes 2 bytes and the offset the other 4 or 8, which gives the sizes 6 and
      // 10.
      if ((inputSize != 6 && inputSize != 10) || *outputSize < kResultSize) {
        return KOLT_FAILED;
      }
      const uint16_t selector = ReadInput<uint16_t>(input, 0);
      const uint64_t offset =
          inputSize == 6 ? ReadInput<uint32_t>(input, 2) : ReadInput<uint64_t>(input, 2);
      if (CalculateLinAddr(selector, offset, &result) != KOLT_OK) {
        return KOLT_FAILED;
      }
    } else {
      throw KOLTStdException(1, "Unknown User Function");
    }
    // Reached only after a successful translation, so a failed one leaves the caller's buffer
    // untouched.
    std::memcpy(*output, &result, kResultSize);
    return KOLT_OK;
  });
}
