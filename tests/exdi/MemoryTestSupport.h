// Helpers of the memory and DMA tests: byte arrays as the debugger passes them, the bytes of an
// array handed back, the target-control object's alignment setting, and environment variables
// that hold for one test.
#pragma once

#include <ole2.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/CKOLT.h"
#include "core/CKOLTDefault.h"
#include "exdi/CExdiServer.h"
#include "exdi/KoltHelper.h"
#include "platform/com/SafeArrayHolder.h"
#include "sim/VeskSimControl.h"

namespace exdi_test {

inline exdivesk::com::SafeArrayHolder ByteArray(const std::vector<uint8_t>& bytes) {
  return exdivesk::com::SafeArrayHolder::ByteVector(bytes.data(), static_cast<ULONG>(bytes.size()));
}

// The bytes of an array the server handed out; the array is destroyed.
inline std::vector<uint8_t> TakeBytes(SAFEARRAY* raw) {
  const exdivesk::com::SafeArrayHolder array = exdivesk::com::SafeArrayHolder::Attach(raw);
  const ULONG count = exdivesk::com::SafeArrayElementCount(array.Get());
  const auto* data = count == 0 ? nullptr : static_cast<const uint8_t*>(array.Get()->pvData);
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + count);
}

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 4096);
  }
  return bytes;
}

// Sets the alignment of the server's target-control object; the value it replaced.
inline kolt_e_align ExchangeAlignment(CExdiServer& server, kolt_e_align alignment) {
  kolt_e_align old = KOLT_ALIGN_DEFAULT;
  server.CallGate()->ExecuteKolt(&CKOLTDefault::SetAlignment, alignment, &old);
  return old;
}

// Library calls of one service since the call log was last cleared.
inline uint64_t ServiceCalls(uint32_t service) {
  return VeskSim_CountCalls(service, VESKSIM_ANY);
}

// Calls that reach target memory, ports, DMA or shared memory.
inline uint64_t TargetAccesses() {
  return ServiceCalls(VESK_SERVICE_MEMORY) + ServiceCalls(VESK_SERVICE_DMA) +
         ServiceCalls(VESK_SERVICE_GENERAL);
}

// An environment variable present for the guard's lifetime.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, const char* value) : name_(std::move(name)) {
    _putenv_s(name_.c_str(), value);
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
  // An empty value removes the variable.
  ~ScopedEnvironmentVariable() { _putenv_s(name_.c_str(), ""); }

 private:
  std::string name_;
};

}  // namespace exdi_test
