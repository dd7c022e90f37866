// The page walk and the segment translations over arbitrary register values and page-table
// memory. Each operation either succeeds or fails with a KOLTStdException; any other exception,
// a crash or a sanitizer report is a finding. A translated physical address keeps the page
// offset of its linear address, whatever the mode and the page size.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"
#include "fuzz/FuzzInput.h"

namespace {

constexpr size_t kRegisterValues = 24;

// One hardware thread made of fuzzer data: a small register file that every register id and MSR
// index lands in, reads that fail where the input says so, and memory that repeats the rest of
// the input across the whole physical address space below a limit.
struct FuzzedThread {
  std::array<uint64_t, kRegisterValues> registers{};
  uint32_t failingRegisters = 0;  // bit (id % 32): the read of that register fails
  uint64_t memoryLimit = 0;       // reads reaching this address or beyond fail
  std::string memory;

  kolt_e_ret ReadRegister(kolt_e_regid id, kolt_u_regval* value) const {
    if ((failingRegisters >> (id % 32)) & 1) return KOLT_FAILED;
    *value = {};
    value->u64 = registers[id % kRegisterValues];
    return KOLT_OK;
  }

  kolt_e_ret ReadExtended(kolt_struct_s_kuextreg* request, kolt_u_regval* value) const {
    if (request->Instruction != KOLT_KUEXT_MSR) return KOLT_FAILED;
    const uint32_t msr = request->msr.msrIndex;
    *value = {};
    value->u64 = registers[(msr ^ (msr >> 8)) % kRegisterValues];
    return KOLT_OK;
  }

  kolt_e_ret ReadMemory(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) const {
    const uint64_t start = address->offset;
    if (memory.empty() || start >= memoryLimit || memoryLimit - start < size) return KOLT_FAILED;
    for (uint32_t i = 0; i < size; ++i) {
      buffer[i] = static_cast<uint8_t>(memory[(start + i) % memory.size()]);
    }
    return KOLT_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t operation = input.Take<uint8_t>();
  const uint64_t address = input.Take<uint64_t>();
  const uint32_t selector = input.Take<uint32_t>();
  FuzzedThread thread;
  thread.failingRegisters = input.Take<uint32_t>();
  thread.memoryLimit = input.Take<uint64_t>();
  for (uint64_t& value : thread.registers) value = input.Take<uint64_t>();
  thread.memory = input.TakeRest();

  const RegisterReader readRegister = [&](kolt_e_regid id, kolt_u_regval* value) {
    return thread.ReadRegister(id, value);
  };
  const ExtendedRegisterReader readExtended = [&](kolt_struct_s_kuextreg* request,
                                                  kolt_u_regval* value) {
    return thread.ReadExtended(request, value);
  };
  const MemoryReader readMemory = [&](s_KOLTaddr* where, uint8_t* buffer, uint32_t count) {
    return thread.ReadMemory(where, buffer, count);
  };

  try {
    uint64_t result = 0;
    uint32_t mode = 0;
    switch (operation % 5) {
      case 0:
        if (CKOLTDefault::CalculatePhysAddrFromLinAddr(address, &result, readRegister, readExtended,
                                                       readMemory) == KOLT_OK &&
            (result & 0xFFF) != (address & 0xFFF)) {
          std::abort();
        }
        break;
      case 1:
        CKOLTDefault::CalculateLinAddr(selector, address, &result, readRegister, readMemory);
        break;
      case 2:
        CKOLTDefault::CalculateLinAddrFromProtAddr(selector, address, &result, readRegister,
                                                   readMemory);
        break;
      case 3:
        CKOLTDefault::CalculateLinAddrFromRealAddr(selector, static_cast<uint32_t>(address),
                                                   &result, readRegister);
        break;
      case 4:
        CKOLTDefault::GetCpuExecutionMode(&mode, readRegister, readExtended);
        break;
    }
  } catch (const KOLTStdException&) {
    // A refused translation is an answer.
  }
  return 0;
}
