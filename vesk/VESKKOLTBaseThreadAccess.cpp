// Register and memory access on a hardware thread named by its id instead of through the current
// thread, which a library event thread may change at any moment (a breakpoint hit makes its
// thread current). What must stay on one thread from its first access to its last goes here.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "state/StateManagerList.h"
#include "state/ThreadState.h"
#include "vesk/DeviceService.h"
#include "vesk/LibraryAddressKind.h"
#include "vesk/MemoryService.h"
#include "vesk/RegisterService.h"
#include "vesk/VESKKOLTBase.h"

namespace KOLTVESK {

namespace {

constexpr const char* kCheckForDebugNotification = "CKOLTDefault::CheckForDebugNotification";

constexpr std::uint32_t kQovProcessorType = 28;

constexpr KoltErrorCode kMissingArgumentCode = 2;
constexpr KoltErrorCode kUnknownThreadCode = 56;
constexpr KoltErrorCode kNotPopulatedCode = 54;
constexpr KoltErrorCode kUnsupportedAddressCode = 32;

}  // namespace

kolt_e_ret VESKKOLTBase::ReadThreadRegisters(uint32_t threadNumber, const kolt_e_regid* ids,
                                             uint32_t count, uint64_t* values, bool* read) {
  RequireConnected();
  if (count != 0 && (ids == nullptr || values == nullptr || read == nullptr)) {
    throw KOLTStdException(kMissingArgumentCode);
  }
  const std::uint32_t did = SelectThread(threadNumber);
  const std::uint32_t nameSet = RegisterNamesOf(did);
  std::fill(read, read + count, false);
  std::vector<const char*> names(count);
  for (std::uint32_t i = 0; i < count; ++i) names[i] = RegisterService::RegName(ids[i], nameSet);
  // The instruction pointer of one processor type is more than the register's value.
  if (processorType != kQovProcessorType) {
    std::vector<std::uint64_t> batch;
    try {
      registers->ReadRegs(did, names.data(), count, batch);
      std::copy(batch.begin(), batch.end(), values);
      std::fill(read, read + count, true);
      return KOLT_OK;
    } catch (const KOLTStdException&) {
      // Read one by one instead, so that every register that can be read is.
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t value = 0;
    try {
      ReadRegisterAlone(did, names[i], &value);
    } catch (const KOLTStdException&) {
      continue;
    }
    values[i] = value;
    read[i] = true;
  }
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::WriteThreadRegisters(uint32_t threadNumber, const kolt_e_regid* ids,
                                              uint32_t count, const uint64_t* values,
                                              bool* written) {
  RequireConnected();
  if (count != 0 && (ids == nullptr || values == nullptr || written == nullptr)) {
    throw KOLTStdException(kMissingArgumentCode);
  }
  const std::uint32_t did = SelectThread(threadNumber);
  const std::uint32_t nameSet = RegisterNamesOf(did);
  const TargetChange change;
  for (std::uint32_t i = 0; i < count; ++i) {
    written[i] = false;
    try {
      registers->WriteRegister(did, RegisterService::RegName(ids[i], nameSet), values[i]);
      written[i] = true;
    } catch (const KOLTStdException&) {
      // Passed over: the other registers are still written.
    }
  }
  ClearCaches();
  return KOLT_OK;
}

std::uint32_t VESKKOLTBase::RegisterNamesOf(std::uint32_t did) {
  ThreadState state;
  if (!stateManagers->GetThreadState(did, false, &state)) {
    throw KOLTStdException(kUnknownThreadCode);
  }
  if (!state.populated) throw KOLTStdException(kNotPopulatedCode);
  return state.is64Bit ? kRegisterNames64Bit : kRegisterNames32Bit;
}

RegisterReader VESKKOLTBase::RegisterReaderOf(std::uint32_t did, std::uint32_t nameSet) {
  return [this, did, nameSet](kolt_e_regid id, kolt_u_regval* value) {
    registers->ReadRegister(did, RegisterService::RegName(id, nameSet), &value->u64);
    return KOLT_OK;
  };
}

RegisterWriter VESKKOLTBase::RegisterWriterOf(std::uint32_t did, std::uint32_t nameSet) {
  return [this, did, nameSet](kolt_e_regid id, kolt_u_regval* value) {
    const TargetChange change;
    registers->WriteRegister(did, RegisterService::RegName(id, nameSet), value->u64);
    ClearCaches();
    return KOLT_OK;
  };
}

MemoryReader VESKKOLTBase::MemoryReaderOf(std::uint32_t did) {
  return [this, did](s_KOLTaddr* address, std::uint8_t* buffer, std::uint32_t size) {
    LibraryAddressKind kind{};
    if (!FindLibraryAddressKind(address->kind, &kind)) {
      throw KOLTStdException(kUnsupportedAddressCode);
    }
    const VESK_Address libraryAddress = LibraryAddressOf(*address, kind);
    memory->ReadMemory(did, &libraryAddress, size, 1, buffer);
    return KOLT_OK;
  };
}

kolt_e_ret VESKKOLTBase::CheckStopThreadForDebugNotification(const ThreadState& state,
                                                             s_KOLTaddr* ip, std::uint32_t* found) {
  // The current thread's check reads through the caches, and the registers its tracker read
  // for the halt; another thread's goes to the library.
  if (state.did == devices->GetCurrentThread()) return CheckForDebugNotification(ip, found);
  return RunFramed(kCheckForDebugNotification, [&] {
    const std::uint32_t nameSet = state.is64Bit ? kRegisterNames64Bit : kRegisterNames32Bit;
    return CKOLTDefault::CheckForDebugNotification(
        *ip, found, state.processorType, RegisterReaderOf(state.did, nameSet),
        RegisterWriterOf(state.did, nameSet), OwnExtendedRegisterReader(),
        MemoryReaderOf(state.did));
  });
}

}  // namespace KOLTVESK
