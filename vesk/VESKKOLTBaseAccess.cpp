// Memory, register and I/O-port access on the current hardware thread, with the two caches.
#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/HexFormat.h"
#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/ScopeTracer.h"
#include "state/RegisterReadSequence.h"
#include "state/ThreadState.h"
#include "vesk/DeviceService.h"
#include "vesk/LibraryAddressKind.h"
#include "vesk/MemoryService.h"
#include "vesk/RegisterService.h"
#include "vesk/RegisterViews.h"
#include "vesk/VESKKOLTBase.h"

namespace KOLTVESK {

namespace {

// Reads answer from values already held where they can and go to the target otherwise; writes go
// straight to the target and then empty the caches. ReadMem and ReadRegister take the current
// thread setting first and let ForgetCachesAfterThreadChange drop values of an earlier setting
// before they look anything up. A register value is looked for in the register cache, then among
// the values fetched ahead by a batch or handed over from a tracker's halt, and is read alone
// last. Writes hold a TargetChange, whose mark tells TakeOverHaltRegisters which tracker values
// are too old to take.
constexpr const char* kReadMem = "KOLTVESK::VESKKOLTBase::ReadMem";
constexpr const char* kWriteMem = "KOLTVESK::VESKKOLTBase::WriteMem";
constexpr const char* kReadRegister = "KOLTVESK::VESKKOLTBase::ReadRegister";
constexpr const char* kReadPort = "KOLTVESK::VESKKOLTBase::ReadPort";
constexpr const char* kWritePort = "KOLTVESK::VESKKOLTBase::WritePort";

constexpr std::uint32_t kQovProcessorType = 28;
constexpr std::uint32_t kDumpLimit = 16;

std::string AddressText(const s_KOLTaddr& address) {
  if (address.kind == KOLT_ADDR_SEGMENT_OFFSET) {
    return FormatSegmentOffset(address.segment, address.offset);
  }
  return FormatHex64(address.offset);
}

std::string Dump(const std::uint8_t* bytes, std::uint32_t size) {
  // The length handed over is eight times the byte count: 5 bytes give 40, and anything from 16
  // bytes up gives 128, which keeps the log line short for large reads.
  return FormatHexBytes(bytes, 8ull * std::min(size, kDumpLimit), false);
}

// Bytes per element of a memory read for the alignment setting.
std::uint32_t ElementWidth(std::uint32_t alignment) {
  switch (alignment) {
    case KOLT_ALIGN_8:
      return 1;
    case KOLT_ALIGN_16:
      return 2;
    case KOLT_ALIGN_32:
      return 4;
    case KOLT_ALIGN_64:
    case KOLT_ALIGN_DEFAULT:
      return 8;
    default:
      // ReadMem looks in its cache before it asks for the width, so an unknown alignment fails
      // only reads that have to go to the target.
      throw KOLTStdException(1);
  }
}

// Elements of width bytes that cover size bytes; the last one may reach past them.
std::uint32_t ElementCount(std::uint32_t size, std::uint32_t width) {
  // 10 bytes at width 8 give 1 + 1 = 2 elements. Adding the remainder as a separate step cannot
  // overflow, while rounding up with size + width - 1 would wrap for sizes near the 32-bit limit.
  return size / width + (size % width != 0 ? 1 : 0);
}

// The refusal is logged under the operation that was asked (operation: its qualified name).
void RequirePortWidth(std::uint32_t width, const char* operation) {
  if (width == 1 || width == 2 || width == 4) return;
  KOLT_LOG_LINE(operation, "Unsupported port width: " << width);
  throw KOLTStdException(4);
}

}  // namespace

void VESKKOLTBase::ClearCaches() {
  // Values fetched ahead go with the caches, silently: they were never asked for.
  caches.ForgetFetchedRegisters();
  haltRegisterValues.Clear();
  if (caches.memoryCache.empty() && caches.registerCache.empty()) return;
  ScopeTracer trace(&KOLTLogger::Instance(), 0xFFFFFFFF, "Cleared caches", "");
  caches.memoryCache.clear();
  caches.registerCache.clear();
}

VESKKOLTBase::TargetChange::~TargetChange() {
  NoteTargetChange();
}

void VESKKOLTBase::TakeOverHaltRegisters(std::uint32_t did, const ThreadState& state) {
  const HaltRegisterValues& halt = state.haltRegisters;
  const bool halted =
      state.runState == ThreadRunState::Stopped || state.runState == ThreadRunState::Debug;
  if (!halted || halt.readSequence <= LastTargetChange()) return;
  // The names the check will read with must be those the tracker read with.
  const DeviceService::CurrentThreadAndWidth current = devices->GetCurrentThreadAndWidth();
  if (current.setting.did != did || halt.use64BitNames != current.is64Bit) return;
  for (const RegisterValues::Entry& entry : halt.values.Entries()) {
    haltRegisterValues.Set(entry.id, entry.value);
  }
  haltRegistersThread = did;
}

void VESKKOLTBase::StoreInMemoryCache(KOLTCacheManager& cache, const s_KOLTaddr& address,
                                      uint32_t size, const uint8_t* bytes) {
  // The key is the offset alone, so a read at the same offset with another size, segment or kind
  // replaces the entry. ReadMem therefore compares those three before it uses one.
  KOLTMemoryCacheEntry& entry = cache.memoryCache[address.offset];
  entry.address = address;
  entry.bytes.assign(bytes, bytes + size);
}

// Before the first call cachesGeneration holds no number, which differs from every generation, so
// that call clears as well.
void VESKKOLTBase::ForgetCachesAfterThreadChange(std::uint64_t generation) {
  // The current thread may change on a library thread (a breakpoint hit), and change back: the
  // thread may have run meanwhile, so values read before any change must never answer.
  if (cachesGeneration != generation) {
    ClearCaches();
    cachesGeneration = generation;
  }
}

kolt_e_ret VESKKOLTBase::ReadMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) {
  RequireConnected();
  if (address == nullptr) throw KOLTStdException(2);
  if (size == 0) return KOLT_OK;
  if (buffer == nullptr) throw KOLTStdException(2);
  LibraryAddressKind kind{};
  if (!FindLibraryAddressKind(address->kind, &kind)) throw KOLTStdException(32);
  const VESK_Address libraryAddress = LibraryAddressOf(*address, kind);

  const DeviceService::CurrentThreadSetting current = devices->GetCurrentThreadSetting();
  const std::uint32_t did = current.did;
  ForgetCachesAfterThreadChange(current.generation);
  if (caches.memoryCacheEnabled) {
    const auto found = caches.memoryCache.find(address->offset);
    if (found != caches.memoryCache.end() && found->second.bytes.size() == size &&
        found->second.address.segment == address->segment &&
        found->second.address.kind == address->kind) {
      std::memcpy(buffer, found->second.bytes.data(), size);
      KOLT_LOG_LINE(kReadMem, "Memcache hit!  Reading " << size << " bytes from cache, at "
                                                        << AddressText(*address)
                                                        << " (Type: " << kind.name << ")");
      KOLT_LOG_LINE(kReadMem, "Bytes read (up to 16): " << Dump(buffer, size));
      return KOLT_OK;
    }
  }
  KOLT_LOG_LINE(kReadMem, "Memcache miss.  Issuing read of " << size << " bytes from "
                                                             << AddressText(*address)
                                                             << " (Type: " << kind.name << ")");

  const std::uint32_t width = ElementWidth(alignment);
  const std::uint32_t count = ElementCount(size, width);
  // Refused before the surplus buffer below is made for it.
  MemoryService::RequireReadableSize(count, width);
  if (size % width == 0) {
    memory->ReadMemory(did, &libraryAddress, count, width, buffer);
  } else {
    // The last element reaches past the caller's buffer; its surplus bytes are dropped.
    std::vector<std::uint8_t> elements(static_cast<std::size_t>(count) * width);
    memory->ReadMemory(did, &libraryAddress, count, width, elements.data());
    std::memcpy(buffer, elements.data(), size);
  }
  StoreInMemoryCache(caches, *address, size, buffer);
  KOLT_LOG_LINE(kReadMem, "Bytes read (up to 16): " << Dump(buffer, size));
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::CheckReadSize(uint32_t size) {
  // These steps must stay the same as in ReadMem, or a size accepted here could be refused there.
  const std::uint32_t width = ElementWidth(alignment);
  MemoryService::RequireReadableSize(ElementCount(size, width), width);
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::WriteMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) {
  RequireConnected();
  if (address == nullptr) throw KOLTStdException(2);
  if (size == 0) return KOLT_OK;
  if (buffer == nullptr) throw KOLTStdException(2);
  LibraryAddressKind kind{};
  if (!FindLibraryAddressKind(address->kind, &kind)) throw KOLTStdException(5);
  const VESK_Address libraryAddress = LibraryAddressOf(*address, kind);
  const TargetChange change;
  KOLT_LOG_LINE(kWriteMem, "Issuing write of " << size << " bytes to " << AddressText(*address)
                                               << " (Type: " << kind.name << ")");
  memory->WriteMemory(devices->GetCurrentThread(), &libraryAddress, size, buffer);
  ClearCaches();
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::ReadRegister(kolt_e_regid id, kolt_u_regval* value) {
  RequireConnected();
  if (value == nullptr) throw KOLTStdException(2);
  // The names and the thread they are read of in one step: a library thread may make another
  // thread current at any moment.
  const DeviceService::CurrentThreadAndWidth current = devices->GetCurrentThreadAndWidth();
  const std::uint32_t nameSet = current.is64Bit ? kRegisterNames64Bit : kRegisterNames32Bit;
  const char* name = RegisterService::RegName(id, nameSet);

  const std::uint32_t did = current.setting.did;
  ForgetCachesAfterThreadChange(current.setting.generation);
  if (caches.registerCacheEnabled) {
    const auto found = caches.registerCache.find(id);
    if (found != caches.registerCache.end()) {
      value->u64 = found->second;
      KOLT_LOG_LINE(kReadRegister,
                    "Regcache hit! Register: " << name << ", Value: " << std::hex << found->second);
      return KOLT_OK;
    }
  }
  std::uint64_t read = 0;
  if (!TakeFetchedRegister(id, did, nameSet, &read)) ReadRegisterAlone(did, name, &read);
  value->u64 = read;
  caches.registerCache[id] = read;
  KOLT_LOG_LINE(kReadRegister,
                "Regcache miss. Register: " << name << ", Value: " << std::hex << read);
  return KOLT_OK;
}

void VESKKOLTBase::ReadRegisterAlone(std::uint32_t did, const char* name,
                                     std::uint64_t* value) const {
  if (processorType == kQovProcessorType) {
    registers->ReadRegisterForQOV(did, name, value);
  } else {
    registers->ReadRegister(did, name, value);
  }
}

bool VESKKOLTBase::TakeFetchedRegister(kolt_e_regid id, std::uint32_t did, std::uint32_t nameSet,
                                       std::uint64_t* value) {
  // With the register cache off every read goes to the target; and the instruction pointer of
  // one processor type is more than the register's value.
  if (!caches.registerCacheEnabled || processorType == kQovProcessorType) return false;
  if (TakeHaltRegister(id, did, value)) return true;
  if (!caches.fetchedRegisters.Contains(id)) FetchRegisterGroup(id, did, nameSet);
  return caches.fetchedRegisters.Take(id, value);
}

bool VESKKOLTBase::TakeHaltRegister(kolt_e_regid id, std::uint32_t did, std::uint64_t* value) {
  if (!haltRegisterValues.Contains(id)) return false;
  // The thread may have run since its halt: its registers then answer only the target, which
  // refuses them like those of any running thread.
  bool halted = false;
  if (did != haltRegistersThread || !stateManagers->IsHalted(did, &halted) || !halted) {
    haltRegisterValues.Clear();
    return false;
  }
  return haltRegisterValues.Take(id, value);
}

void VESKKOLTBase::FetchRegisterGroup(kolt_e_regid id, std::uint32_t did, std::uint32_t nameSet) {
  const std::vector<kolt_e_regid> ids = TakeRegistersToBatch(
      RegisterViews(), id, caches.fetchedRegisterGroups, [this](kolt_e_regid member) {
        return caches.registerCache.count(member) != 0 ||
               caches.fetchedRegisters.Contains(member) || haltRegisterValues.Contains(member);
      });
  if (ids.empty()) return;
  std::vector<const char*> names;
  names.reserve(ids.size());
  for (kolt_e_regid member : ids) names.push_back(RegisterService::RegName(member, nameSet));
  std::vector<std::uint64_t> values;
  try {
    registers->ReadRegs(did, names.data(), static_cast<std::uint32_t>(ids.size()), values);
  } catch (const KOLTStdException&) {
    // Read one by one instead, so that each register that cannot be read fails with its own
    // code and text.
    return;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) caches.fetchedRegisters.Set(ids[i], values[i]);
}

kolt_e_ret VESKKOLTBase::WriteRegister(kolt_e_regid id, kolt_u_regval* value) {
  RequireConnected();
  if (value == nullptr) throw KOLTStdException(2);
  // The names and the thread they are written to in one step, as for a read.
  const DeviceService::CurrentThreadAndWidth current = devices->GetCurrentThreadAndWidth();
  const char* name =
      RegisterService::RegName(id, current.is64Bit ? kRegisterNames64Bit : kRegisterNames32Bit);
  const TargetChange change;
  registers->WriteRegister(current.setting.did, name, value->u64);
  ClearCaches();
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::ReadPort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) {
  RequireConnected();
  RequirePortWidth(width, kReadPort);
  if (port == nullptr || value == nullptr) throw KOLTStdException(2);
  std::uint32_t read = value->u32;
  // The port number is the low 32 bits of the offset; segment and kind are not looked at.
  memory->ReadIO(devices->GetCurrentThread(), static_cast<std::uint32_t>(port->offset), width,
                 &read);
  // Only the member of the asked width is assigned, so a caller reading one byte should look at u8
  // and not rely on the wider members.
  switch (width) {
    case 1:
      value->u8 = static_cast<std::uint8_t>(read);
      break;
    case 2:
      value->u16 = static_cast<std::uint16_t>(read);
      break;
    default:
      value->u32 = read;
      break;
  }
  // Reading a port can change the device behind it, for example by taking a byte from a queue, so
  // cached values may no longer hold.
  ClearCaches();
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::WritePort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) {
  RequireConnected();
  RequirePortWidth(width, kWritePort);
  if (port == nullptr || value == nullptr) throw KOLTStdException(2);
  const TargetChange change;
  std::uint32_t written = 0;
  switch (width) {
    case 1:
      written = value->u8;
      break;
    case 2:
      written = value->u16;
      break;
    default:
      written = value->u32;
      break;
  }
  memory->WriteIO(devices->GetCurrentThread(), static_cast<std::uint32_t>(port->offset), width,
                  written);
  ClearCaches();
  return KOLT_OK;
}

}  // namespace KOLTVESK
