/*
 * Turns a breakpoint description into a library record, creates it on one thread or on each listed
 * hardware thread, and remembers which library ids were made under one KOLT id. Setting runs in
 * three steps: translate, create, then store the device map; the map is stored only after every
 * creation succeeded. Deleting works on a copy of the stored map and afterwards drops just the
 * pairs that were really removed. The mutex covers only access to the stored maps, so library
 * calls and logging happen outside it.
 */
#include "vesk/BreakpointManager.h"

#include <cstring>
#include <ios>
#include <list>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/PrintToHost.h"
#include "core/ScopeTracer.h"
#include "state/StateManagerList.h"
#include "vesk/BreakpointService.h"
#include "vesk/MemoryService.h"

namespace KOLTVESK {

namespace {

constexpr KoltErrorCode kUnableToSetBreakpoint = 43;
constexpr KoltErrorCode kUnknownBreakpoint = 57;
constexpr KoltErrorCode kPhysicalHardwareBreakpoint = 62;

// Library breakpoint types; kHardwareType is added for a hardware breakpoint.
constexpr std::uint32_t kSoftwareCodeType = 0;
// The hardware bit is combined with these by OR, so the base values must stay below 0x8000: a
// hardware code breakpoint is 1 | 0x8000 = 0x8001.
constexpr std::uint32_t kCodeType = 1;
constexpr std::uint32_t kDataAccessMode134Type = 2;
constexpr std::uint32_t kDataAccessMode2Type = 3;
constexpr std::uint32_t kDataAccessMode567Type = 4;
constexpr std::uint32_t kHardwareType = 0x8000;

// Both sizes are written into the size fields of the structures handed to the library.
constexpr std::uint32_t kRecordSize = sizeof(VESK_Breakpoint);
constexpr std::uint32_t kAddressRecordSize = sizeof(VESK_Address);

constexpr const char* kSetBreakpoint = "KOLTVESK::BreakpointManager::SetBreakpoint";
constexpr const char* kDeleteBreakpoint = "KOLTVESK::BreakpointManager::DeleteBreakpoint";
constexpr const char* kTranslate = "KOLTVESK::BreakpointManager::TranslateToVeskBreakpoint";
constexpr const char* kGetAddress = "KOLTVESK::BreakpointManager::GetBreakpointAddress";
constexpr const char* kGetType = "KOLTVESK::BreakpointManager::GetBreakpointType";

// Decides the record's type and whether a physical address is accepted; how many threads get the
// breakpoint is decided separately, by IsMadeOnEveryThread.
bool IsSoftwareCode(const kolt_s_bpdesc& description) {
  return (description.flags & KOLT_BPFLAG_SOFTWARE) != 0;
}

// Where a breakpoint is made: data breakpoints and code breakpoints with the hardware flag on
// every hardware thread, other code breakpoints on the given thread only.
bool IsMadeOnEveryThread(const kolt_s_bpdesc& description) {
  return description.BpKind == KOLT_BP_DATA || (description.flags & KOLT_BPFLAG_HARDWARE) != 0;
}

// The address the log lines show: the data address of a data breakpoint, else the code address.
std::uint64_t LoggedAddress(const kolt_s_bpdesc& description, const VESK_Breakpoint& record) {
  return description.BpKind == KOLT_BP_DATA ? record.dataAddress : record.address.offset;
}

// The fields the library writes, and the range that must be zero on every creation attempt.
void PrepareCreation(VESK_Breakpoint& record, std::uint32_t did) {
  // One record serves all threads in turn, so the id and slot left by the previous creation have
  // to be cleared before the next.
  record.id = 0;
  record.deviceId = did;
  record.hardwareSlot = 0;
  std::memset(record.zero, 0, sizeof(record.zero));
}

}  // namespace

BreakpointManager::BreakpointManager(std::shared_ptr<MemoryService> memory,
                                     std::shared_ptr<BreakpointService> breakpoints,
                                     std::shared_ptr<StateManagerList> stateManagers)
    : memory_(std::move(memory)),
      breakpoints_(std::move(breakpoints)),
      stateManagers_(std::move(stateManagers)) {}

BreakpointManager::~BreakpointManager() = default;

// Returns a copy, so the caller can walk the devices without the lock while another thread sets or
// deletes breakpoints.
DeviceBreakpointMap BreakpointManager::GetDeviceBreakpoints(std::uint32_t koltId) const {
  {
    std::lock_guard<std::mutex> lock(mapMutex_);
    const auto entry = breakpointMap_.find(koltId);
    if (entry != breakpointMap_.end()) return entry->second;
  }
  // Raised outside the lock: the exception writes to the log.
  throw KOLTStdException(kUnknownBreakpoint);
}

// Searches every entry, since the map is keyed by KOLT id and not by library id. The map is
// ordered, so the first match is the lowest KOLT id.
std::uint32_t BreakpointManager::GetKoltBreakpointId(std::uint32_t libraryId) const {
  std::lock_guard<std::mutex> lock(mapMutex_);
  for (const auto& [koltId, devices] : breakpointMap_) {
    for (const auto& device : devices) {
      if (device.second == libraryId) return koltId;
    }
  }
  return kNoBreakpointId;
}

// Runs translation before any creation, so a description that cannot be translated leaves the
// target untouched. The library ids gather in a local map, which keeps a half-made breakpoint out
// of the shared one.
void BreakpointManager::SetBreakpoint(std::uint32_t did, const kolt_s_bpdesc* description,
                                      std::uint32_t* koltId, kolt_s_bpinfo* info) {
  ScopeTracer trace(&KOLTLogger::Instance(), KOLT_TRACE_ALL, kSetBreakpoint, kSetBreakpoint);
  KOLT_LOG_LINE(kSetBreakpoint, "INFO: Requested breakpoint for Device ID: 0x" << std::hex << did);
  *koltId = kNoBreakpointId;

  VESK_Breakpoint record{};
  TranslateToVeskBreakpoint(did, description, &record);

  DeviceBreakpointMap created;
  if (IsMadeOnEveryThread(*description)) {
    SetHardwareBreakpoint(record, LoggedAddress(*description, record), created, koltId, info);
  } else {
    SetSoftwareBreakpoint(did, record, LoggedAddress(*description, record), created, koltId);
  }

  KOLT_LOG_LINE(kSetBreakpoint, "INFO: YORB Breakpoint ID: 0x" << std::hex << *koltId);
  // Taken only now, after the library calls, so lookups from other threads never wait for the
  // target.
  std::lock_guard<std::mutex> lock(mapMutex_);
  // A library id handed out twice replaces the older entry of that id.
  breakpointMap_[*koltId] = std::move(created);
}

// Creates the same record on each listed thread. The KOLT id ends up as the library id from the
// last thread: if threads 4 and 5 receive ids 20 and 21, the KOLT id is 21 and the entry holds {4:
// 20, 5: 21}.
void BreakpointManager::SetHardwareBreakpoint(VESK_Breakpoint& record, std::uint64_t address,
                                              DeviceBreakpointMap& created, std::uint32_t* koltId,
                                              kolt_s_bpinfo* info) {
  KOLT_LOG_LINE(kSetBreakpoint, "INFO: Creating  hardware breakpoint at " << std::hex << address);

  std::list<std::uint32_t> threads;
  stateManagers_->GetThreadIds(threads);
  if (threads.empty()) {
    // Nothing would be made; reporting success would hand out an id no breakpoint has.
    KOLT_LOG_LINE(kSetBreakpoint, "ERROR: No hardware thread to set the hardware breakpoint on");
    throw KOLTStdException(kUnableToSetBreakpoint);
  }

  CreatedBreakpoints made;
  made.reserve(threads.size());  // recording a made breakpoint must not fail
  try {
    for (const std::uint32_t thread : threads) {
      CreateOn(thread, record);
      // Recorded first, before the insertion into the map below, which may allocate and throw; the
      // rollback then still knows this breakpoint.
      made.emplace_back(thread, record.id);
      created[thread] = record.id;
      *koltId = record.id;
      // The caller may pass null when it does not want the register. Otherwise each thread
      // overwrites the value, so the last thread's slot is what remains.
      if (info != nullptr) {
        // Slots count from 1 and debug registers from 0: slot 1 gives 0 and slot 4 gives 3, while
        // 0 or 5 gives 0xFFFFFFFF for "no register".
        info->debugRegister = (record.hardwareSlot >= 1 && record.hardwareSlot <= 4)
                                  ? record.hardwareSlot - 1
                                  : 0xFFFFFFFF;
      }
      KOLT_LOG_LINE(kSetBreakpoint, "INFO: Breakpoint at "
                                        << std::hex << address << " created. Breakpoint ID: 0x"
                                        << record.id << ", Device ID: " << std::dec << thread);
    }
  } catch (const KOLTStdException&) {
    // Must come before the throw, because the local list of made breakpoints is lost once this
    // method is left.
    RollBack(made);
    // The original code is replaced, so callers see code 43 whatever reason the library gave.
    throw KOLTStdException(kUnableToSetBreakpoint);
  } catch (...) {
    // Not the library's refusal: the exception passes on as it is, but no breakpoint the
    // manager does not know of may stay on the target.
    RollBack(made);
    throw;
  }
}

// Needs no rollback, as there is only one creation and a failed one leaves nothing to remove.
// Every failure, including an unknown exception, leaves as code 43.
void BreakpointManager::SetSoftwareBreakpoint(std::uint32_t did, VESK_Breakpoint& record,
                                              std::uint64_t address, DeviceBreakpointMap& created,
                                              std::uint32_t* koltId) {
  KOLT_LOG_LINE(kSetBreakpoint, "INFO: Creating  software breakpoint at " << std::hex << address);
  try {
    CreateOn(did, record);
  } catch (const KOLTStdException& failure) {
    KOLT_LOG_LINE(kSetBreakpoint,
                  "ERROR: Could not set sw breakpoint, errorcode: " << failure.Code());
    throw KOLTStdException(kUnableToSetBreakpoint);
  } catch (...) {
    KOLT_LOG_LINE(kSetBreakpoint, "ERROR: Could not set sw breakpoint, unknown exception occured");
    throw KOLTStdException(kUnableToSetBreakpoint);
  }
  // The entry holds a single pair, and the KOLT id equals the library id of that one breakpoint.
  created[did] = record.id;
  *koltId = record.id;
}

// The record goes in with the device set and comes back with the id, and possibly a slot, that the
// callers read straight afterwards.
void BreakpointManager::CreateOn(std::uint32_t did, VESK_Breakpoint& record) {
  PrepareCreation(record, did);
  breakpoints_->CreateBreakpoint(&record);
}

// Each removal has its own try block, so one failure is logged and the remaining breakpoints are
// still attempted. Nothing may escape, since the caller is already handling the exception that
// started the rollback.
void BreakpointManager::RollBack(const CreatedBreakpoints& created) noexcept {
  for (const auto& [device, libraryId] : created) {
    try {
      breakpoints_->RemoveBreakpointById(device, libraryId);
    } catch (const KOLTStdException& failure) {
      KOLT_LOG_LINE(kSetBreakpoint, "ERROR: Could not remove breakpoint 0x"
                                        << std::hex << libraryId << " of Device ID: 0x" << device
                                        << ", errorcode: " << std::dec << failure.Code());
    } catch (...) {
      KOLT_LOG_LINE(kSetBreakpoint, "ERROR: Could not remove breakpoint 0x"
                                        << std::hex << libraryId << " of Device ID: 0x" << device
                                        << ", unknown exception occured");
    }
  }
}

// Copies the entry, removes its breakpoints without the lock, then lets Forget update the shared
// map. An unknown id does not throw.
void BreakpointManager::DeleteBreakpoint(std::uint32_t koltId) {
  DeviceBreakpointMap devices;
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mapMutex_);
    const auto entry = breakpointMap_.find(koltId);
    if (entry != breakpointMap_.end()) {
      // Remembered in a flag so that the message to the host is printed after the lock is
      // released.
      known = true;
      devices = entry->second;
    }
  }
  if (!known) {
    PrintToHost("ERROR: breakpoint ID not found!");
    return;
  }

  KOLT_LOG_LINE(kDeleteBreakpoint, "INFO: Removing YORB Breakpoint ID: 0x" << std::hex << koltId);
  CreatedBreakpoints removed;
  try {
    for (const auto& [device, libraryId] : devices) {
      KOLT_LOG_LINE(kDeleteBreakpoint, "Removing breakpoint. DeviceID: 0x" << std::hex << device
                                                                           << ", BreakpointID: 0x"
                                                                           << libraryId);
      breakpoints_->RemoveBreakpointById(device, libraryId);
      // Added only after the removal returned; a pair whose removal threw stays in the entry. If
      // the second of three removals fails, the first is forgotten and two remain for a retry.
      removed.emplace_back(device, libraryId);
    }
  } catch (...) {
    // What is gone from the target is gone from the entry too, so a retry removes only the rest.
    Forget(koltId, removed);
    throw;
  }
  Forget(koltId, removed);
}

// Looks the entry up again, because it may have changed or vanished while the lock was not held
// during the removals.
void BreakpointManager::Forget(std::uint32_t koltId, const CreatedBreakpoints& removed) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  const auto entry = breakpointMap_.find(koltId);
  if (entry == breakpointMap_.end()) return;
  for (const auto& [device, libraryId] : removed) {
    const auto pair = entry->second.find(device);
    // The library id is compared as well as the device: if the entry was replaced in the meantime,
    // the device may now have a newer breakpoint that must be kept.
    if (pair != entry->second.end() && pair->second == libraryId) entry->second.erase(pair);
  }
  // An entry without pairs would make the id look known although nothing is left on the target.
  if (entry->second.empty()) breakpointMap_.erase(entry);
}

// Fills the record from nothing, so earlier content is lost. The address comes first, then the
// type, then the data size; any value outside the handled cases throws.
void BreakpointManager::TranslateToVeskBreakpoint(std::uint32_t did,
                                                  const kolt_s_bpdesc* description,
                                                  VESK_Breakpoint* record) const {
  std::memset(record, 0, sizeof(*record));
  record->size = kRecordSize;
  record->one = 1;

  // Stays false for data breakpoints, so they get the hardware type below.
  bool software = false;
  switch (description->BpKind) {
    case KOLT_BP_CODE:
      software = IsSoftwareCode(*description);
      record->address.size = kAddressRecordSize;
      GetBreakpointAddress(did, description->address.kind, description->address.offset,
                           description->address.segment, software, &record->address);
      break;
    case KOLT_BP_DATA:
      record->dataAddress = description->dataAddress.offset;
      break;
    default:
      KOLT_LOG_LINE(kTranslate, "ERROR: Invalid value for the breakpoint kind: "
                                    << static_cast<std::uint32_t>(description->BpKind));
      throw KOLTStdException(kUnableToSetBreakpoint);
  }

  GetBreakpointType(description, !software, &record->type);

  if (description->BpKind == KOLT_BP_DATA) {
    // The code is the base-2 logarithm of the size in bytes: 1, 2, 4 and 8 become 0, 1, 2 and 3.
    // Sizes such as 3 or 16 are refused.
    switch (description->dataSize) {
      case 1:
        record->dataSizeCode = 0;
        break;
      case 2:
        record->dataSizeCode = 1;
        break;
      case 4:
        record->dataSizeCode = 2;
        break;
      case 8:
        record->dataSizeCode = 3;
        break;
      default:
        KOLT_LOG_LINE(kTranslate,
                      "ERROR: Invalid value for breakpoint size: " << description->dataSize);
        throw KOLTStdException(kUnableToSetBreakpoint, "Invalid value for the breakpoint size");
    }
  }
}

void BreakpointManager::GetBreakpointAddress(std::uint32_t did, std::uint32_t kind,
                                             std::uint64_t offset, std::uint16_t segment,
                                             bool software, VESK_Address* address) const {
  // Linear is preset for all kinds; only the physical case replaces it.
  address->type = VESK_ADDRESS_LINEAR;
  switch (kind) {
    case KOLT_ADDR_LINEAR:
      address->offset = offset;
      break;
    case KOLT_ADDR_SEGMENT_OFFSET:
      // The conversion is asked on the given device, and only its linear result enters the record;
      // the segment itself is not kept.
      address->offset =
          memory_->ConvertFromLogicalAddress(did, segment, offset, VESK_ADDRESS_LINEAR);
      break;
    case KOLT_ADDR_PHYSICAL:
      // Checked before the address is stored. This refusal has its own code, 62, so a caller can
      // tell it from the general failure 43.
      if (!software) throw KOLTStdException(kPhysicalHardwareBreakpoint);
      address->offset = offset;
      address->type = VESK_ADDRESS_PHYSICAL;
      break;
    default:
      KOLT_LOG_LINE(kGetAddress, "ERROR: Invalid value for the breakpoint address mode: " << kind);
      throw KOLTStdException(kUnableToSetBreakpoint);
  }
}

// A code breakpoint has just two types, 0 or 0x8001. For data the access mode selects the base
// type and the hardware bit is added.
void BreakpointManager::GetBreakpointType(const kolt_s_bpdesc* description, bool hardware,
                                          std::uint32_t* type) const {
  const std::uint32_t hardwareFlag = hardware ? kHardwareType : 0;
  switch (description->BpKind) {
    case KOLT_BP_CODE:
      *type = hardware ? (kCodeType | kHardwareType) : kSoftwareCodeType;
      return;
    case KOLT_BP_DATA:
      // Seven modes fold into three types: with the hardware bit, mode 3 gives 0x8002, mode 2
      // gives 0x8003 and mode 5 gives 0x8004. Mode 0 and anything above 7 are refused.
      switch (description->accessMode) {
        case 1:
        case 3:
        case 4:
          *type = kDataAccessMode134Type | hardwareFlag;
          return;
        case 2:
          *type = kDataAccessMode2Type | hardwareFlag;
          return;
        case 5:
        case 6:
        case 7:
          *type = kDataAccessMode567Type | hardwareFlag;
          return;
        default:
          KOLT_LOG_LINE(kGetType, "ERROR: Invalid value for breakpoint access mode: "
                                      << description->accessMode);
          throw KOLTStdException(kUnableToSetBreakpoint);
      }
    default:
      KOLT_LOG_LINE(kGetType, "ERROR: Invalid value for pTrig->BpKind: "
                                  << static_cast<std::uint32_t>(description->BpKind));
      throw KOLTStdException(kUnableToSetBreakpoint);
  }
}

}  // namespace KOLTVESK
