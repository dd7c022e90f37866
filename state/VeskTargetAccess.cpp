/*
 * Carries out reads and writes of registers, MSRs and memory, and queries of device properties,
 * run status and breakpoints, through the library's service tables. An operation checks for an
 * interruption, starts its library call and, where the answer comes as a receipt, fetches the
 * value from that receipt with a second call. A refused call is reported as false, usually with a
 * text in lastError_, while an interruption or an unobtainable service leaves as an exception.
 * Because an exception can cut in between two steps, receipts and bit-data records are held by
 * guard objects that give them back on destruction.
 */
#include "state/VeskTargetAccess.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "state/EventQueue.h"
#include "state/InterruptionException.h"
#include "vesk/BreakpointManager.h"
#include "vesk/IVESKApi.h"
#include "vesk/LibraryAddressKind.h"
#include "vesk/RegisterService.h"

namespace KOLTVESK {

namespace {

// Register-name sets of RegisterService::RegName.
constexpr std::uint32_t kNames32Bit = 0;
constexpr std::uint32_t kNames64Bit = 1;

// The three record sizes go into the size field of the record passed to the library, so each
// belongs to one record type and must change together with it.
constexpr std::uint32_t kBitDataRecordSize = 16;
constexpr std::uint32_t kAddressRecordSize = 24;
constexpr std::uint32_t kBreakpointRecordSize = 128;
constexpr std::uint32_t kRegisterBits = 64;
// Answered as the target-control breakpoint id when the breakpoint manager no longer exists.
constexpr std::uint32_t kNoKoltBreakpoint = 0xFFFFFFFFu;

}  // namespace

// One receipt of one library operation, destroyed on every way out of the operation.
class VeskTargetAccess::Receipt {
 public:
  explicit Receipt(const Service_OperationReceipt& table) : table_(table) {}
  ~Receipt() { ReleaseReceipt(table_, handle); }
  // A copy would destroy the same handle a second time.
  Receipt(const Receipt&) = delete;
  Receipt& operator=(const Receipt&) = delete;

  VESK_RECEIPT handle = 0;  // written by the library call

 private:
  const Service_OperationReceipt& table_;
};

// The receipts of one batch, one token per item, all 0 until the batch writes them; the tokens
// written are destroyed on every way out of the operation.
class VeskTargetAccess::ReceiptTokens {
 public:
  ReceiptTokens(const Service_OperationReceipt& table, std::size_t count)
      : tokens(count, 0), table_(table) {}
  ~ReceiptTokens() {
    // The tokens written, moved to the front in place.
    const auto written = std::remove(tokens.begin(), tokens.end(), VESK_RECEIPT{0});
    // Counts the tokens the batch really wrote: from 7, 0, 9 the front becomes 7, 9 and the count
    // is 2. What std::remove leaves behind that point is unspecified and is not passed on. A
    // refused batch that wrote nothing gives 0 and skips the call.
    const auto count = static_cast<VESK_UINT32>(written - tokens.begin());
    // As for a single receipt, the result is of no use on the way out.
    if (count != 0) table_.DestroyMany(tokens.data(), count);
  }
  ReceiptTokens(const ReceiptTokens&) = delete;
  ReceiptTokens& operator=(const ReceiptTokens&) = delete;

  std::vector<VESK_RECEIPT> tokens;

 private:
  const Service_OperationReceipt& table_;
};

// A bit-data record made by BitData Create; destroyed on every way out once created.
class CreatedBitData {
 public:
  explicit CreatedBitData(const Service_BitData& table) : table_(table) {
    record.size = kBitDataRecordSize;
  }
  ~CreatedBitData() {
    if (created_) table_.Destroy(&record);
  }
  CreatedBitData(const CreatedBitData&) = delete;
  CreatedBitData& operator=(const CreatedBitData&) = delete;

  // Only a successful Create arms the destructor, so a record the library refused to make is never
  // handed to its Destroy.
  VESK_ERROR Create(VESK_UINT64 value) {
    VESK_ERROR error = table_.Create(&record, kRegisterBits, value);
    created_ = error == VESK_SUCCESS;
    return error;
  }
  // Destroys it now and answers the library's result.
  VESK_ERROR Destroy() {
    // Cleared before the call, so the destructor does not destroy the record again, even when the
    // library reports a failure here.
    created_ = false;
    return table_.Destroy(&record);
  }

  VESK_BitData record{};

 private:
  const Service_BitData& table_;
  bool created_ = false;
};

VeskTargetAccess::VeskTargetAccess(std::shared_ptr<EventQueue> eventQueue,
                                   std::shared_ptr<IVESKApi> veskApi,
                                   std::shared_ptr<BreakpointManager> breakpointManager,
                                   std::shared_ptr<const std::atomic<bool>> disconnecting)
    : ITargetAccess(std::move(eventQueue)),
      veskApi_(std::move(veskApi)),
      breakpointManager_(std::move(breakpointManager)),
      disconnecting_(std::move(disconnecting)) {
  // Only the library object is demanded. Without a disconnecting flag CheckInterruption goes
  // straight to the queue, and the breakpoint manager is held weakly, so it may vanish while this
  // object lives.
  if (!veskApi_) {
    throw std::invalid_argument("A target access needs the library entry object");
  }
}

VeskTargetAccess::~VeskTargetAccess() = default;

// Asks the library for a service table once per id and answers later requests from serviceCache_.
// Failures are thrown and not cached, so the next request asks the library again. The pointer is
// untyped: the caller must pair the id with the matching table type.
void* VeskTargetAccess::GetService(std::int32_t serviceId) {
  auto cached = serviceCache_.find(serviceId);
  if (cached != serviceCache_.end()) return cached->second;
  void* table = nullptr;
  VESK_ERROR error = veskApi_->GetService(static_cast<std::uint32_t>(serviceId), &table);
  if (error != VESK_SUCCESS) {
    throw std::runtime_error("Failed to retrieve the required VESK API service: " +
                             std::to_string(serviceId) + ". Error: " + LibraryMessage(error));
  }
  // A success code with a null table is refused too, before the null could enter the cache and be
  // dereferenced by later operations.
  if (table == nullptr) {
    throw std::runtime_error("Received a null pointer when requesting the service: " +
                             std::to_string(serviceId));
  }
  serviceCache_.emplace(serviceId, table);
  return table;
}

// Throws instead of returning false, so an interrupted operation is not mistaken for one the
// library refused, and lastError_ stays as it was. The disconnecting flag is looked at first; the
// event queue is asked only when it is unset or absent.
void VeskTargetAccess::CheckInterruption() {
  if (disconnecting_ && disconnecting_->load()) throw InterruptionException();
  Queue().CheckInterruption();
}

std::string VeskTargetAccess::LibraryMessage(VESK_ERROR error) const {
  // The library may have no text for a code; a null pointer must not reach the std::string
  // constructor, so it becomes an empty text.
  const char* text = veskApi_->GetLastErrorMessage(error);
  return text != nullptr ? std::string(text) : std::string();
}

// Always false, so an operation can record the text and leave in one return statement. The text is
// copied while the operation's guards still exist, before their destructors call the library
// again.
bool VeskTargetAccess::FailWithLibraryError(VESK_ERROR error) {
  lastError_ = LibraryMessage(error);
  return false;
}

bool VeskTargetAccess::Fail(std::string text) {
  lastError_ = std::move(text);
  return false;
}

void VeskTargetAccess::ReleaseReceipt(const Service_OperationReceipt& table, VESK_RECEIPT handle) {
  // 0 is no receipt: the operation was refused or never started. The result is of no use on
  // the way out of an operation that already has its answer.
  if (handle != 0) table.Destroy(handle);
}

bool VeskTargetAccess::ReadDeviceProperty(std::uint32_t did, const char* property,
                                          std::string& text) {
  CheckInterruption();
  char buffer[VESK_DEVICE_PROPERTY_SIZE] = {};
  VESK_ERROR error =
      Service<Service_Device>(VESK_SERVICE_DEVICE).GetDeviceProperty(did, property, buffer);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  // The length search is bounded by the buffer, so a property that fills it without a terminator
  // is still read within its limits.
  text.assign(buffer, strnlen(buffer, sizeof(buffer)));
  return true;
}

bool VeskTargetAccess::GetDeviceName(std::uint32_t did, std::string& name) {
  return ReadDeviceProperty(did, "Name", name);
}

bool VeskTargetAccess::GetDeviceType(std::uint32_t did, std::string& type) {
  return ReadDeviceProperty(did, "DeviceType", type);
}

bool VeskTargetAccess::GetRunStatus(std::uint32_t did, std::uint32_t& status) {
  CheckInterruption();
  // Preset so that a successful call that writes nothing is reported as not supported rather than
  // as a random value.
  VESK_INT32 libraryStatus = VESK_RUNSTATUS_NOT_SUPPORTED;
  VESK_ERROR error =
      Service<Service_RunControl>(VESK_SERVICE_RUNCONTROL).GetRunStatus(did, &libraryStatus);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  // Folds five library states into three target states; the two OTHER variants count as plain
  // running and halted. An unlisted value fails and leaves the caller's status untouched.
  switch (libraryStatus) {
    case VESK_RUNSTATUS_RUNNING:
    case VESK_RUNSTATUS_RUNNING_OTHER:
      status = TARGET_RUN_STATUS_RUNNING;
      return true;
    case VESK_RUNSTATUS_HALTED:
    case VESK_RUNSTATUS_HALTED_OTHER:
      status = TARGET_RUN_STATUS_HALTED;
      return true;
    case VESK_RUNSTATUS_NOT_SUPPORTED:
      status = TARGET_RUN_STATUS_NOT_SUPPORTED;
      return true;
    default:
      return Fail("Received unknown run-status for the thread: " + std::to_string(libraryStatus));
  }
}

bool VeskTargetAccess::ReadRegister(std::uint32_t did, bool use64BitNames, kolt_e_regid id,
                                    std::uint64_t* value) {
  return ReadRegisterByName(
      did, RegisterService::RegName(id, use64BitNames ? kNames64Bit : kNames32Bit), value);
}

bool VeskTargetAccess::ReadRegisterByName(std::uint32_t did, const char* name,
                                          std::uint64_t* value) {
  const auto& receipts = Service<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
  // Made before the library call, so a receipt is destroyed even when the second interruption
  // check throws between starting the read and fetching its value.
  Receipt receipt(receipts);
  CheckInterruption();
  VESK_ERROR error =
      Service<Service_Register>(VESK_SERVICE_REGISTER).ReadRegister(did, name, &receipt.handle);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  CheckInterruption();
  error = receipts.GetValueAsUInt64(receipt.handle, value);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  return true;
}

bool VeskTargetAccess::ReadRegisters(std::uint32_t did, bool use64BitNames,
                                     std::span<const kolt_e_regid> ids, std::uint64_t* values,
                                     bool* read) {
  std::vector<const char*> names(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    names[i] = RegisterService::RegName(ids[i], use64BitNames ? kNames64Bit : kNames32Bit);
    // Cleared before anything can fail or throw: after a refused batch or an early interruption no
    // flag claims a value that was never read.
    read[i] = false;
  }
  const auto& receipts = Service<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
  ReceiptTokens batch(receipts, ids.size());
  CheckInterruption();
  if (Service<Service_Register>(VESK_SERVICE_REGISTER)
          .ReadRegisters(did, names.data(), batch.tokens.data(),
                         static_cast<VESK_UINT32>(ids.size())) != VESK_SUCCESS) {
    return false;
  }
  // Each item stands alone: with three ids of which the second fails, the flags are true, false,
  // true and the result is still true. Callers must therefore look at the flag before using a
  // value. An interruption midway leaves the later flags false.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    CheckInterruption();
    read[i] = receipts.GetValueAsUInt64(batch.tokens[i], &values[i]) == VESK_SUCCESS;
  }
  return true;
}

bool VeskTargetAccess::WriteRegister(std::uint32_t did, bool use64BitNames, kolt_e_regid id,
                                     std::uint64_t value) {
  const char* name = RegisterService::RegName(id, use64BitNames ? kNames64Bit : kNames32Bit);
  // The guards are declared before the first check; on the way out the bit-data record goes first,
  // then the receipt.
  Receipt receipt(Service<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT));
  CreatedBitData bitData(Service<Service_BitData>(VESK_SERVICE_BITDATA));
  CheckInterruption();
  VESK_ERROR error = bitData.Create(value);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  CheckInterruption();
  error = Service<Service_Register>(VESK_SERVICE_REGISTER)
              .WriteRegister(did, name, &bitData.record, &receipt.handle);
  if (error != VESK_SUCCESS) {
    // The result is dropped so that the caller hears why the write failed, not how the cleanup
    // went.
    bitData.Destroy();
    return FailWithLibraryError(error);
  }
  // Destroyed here rather than by the guard, because a failure to destroy makes the operation
  // answer false even though the write call was accepted.
  error = bitData.Destroy();
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  return true;
}

bool VeskTargetAccess::ReadMemory(std::uint32_t did, const s_KOLTaddr* address, void* buffer,
                                  std::uint64_t size) {
  VESK_Address record{};
  LibraryAddressKind kind{};
  // The null test comes first, since the lookup reads through address. An address kind without a
  // library counterpart is refused before the library is called.
  if (address == nullptr || !FindLibraryAddressKind(address->kind, &kind)) {
    return Fail("Unsupported address format");
  }
  record.type = kind.libraryType;
  record.size = kAddressRecordSize;
  record.segment = address->segment;
  record.offset = address->offset;
  const auto& receipts = Service<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
  Receipt receipt(receipts);
  // The library counts in 32 bits. A larger size is narrowed here and cannot pass the comparison
  // below, as bytesRead is 32 bits wide as well.
  const auto byteCount = static_cast<VESK_UINT32>(size);
  CheckInterruption();
  VESK_ERROR error = Service<Service_Memory>(VESK_SERVICE_MEMORY)
                         .ReadMemory(did, &record, byteCount, &receipt.handle);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  VESK_UINT32 bytesRead = 0;
  CheckInterruption();
  error = receipts.GetValueAsRawBytes(receipt.handle, static_cast<VESK_UINT8*>(buffer), byteCount,
                                      &bytesRead);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  // A short read counts as a failure although the library reported success; asked for 16 bytes and
  // given 12, the operation answers false, and buffer may already hold the partial data.
  if (bytesRead != size) {
    return Fail("Mismatch between the number of bytes expected (" + std::to_string(size) +
                ") and the number of bytes read (" + std::to_string(bytesRead) + ")");
  }
  return true;
}

bool VeskTargetAccess::ReadMsr(std::uint32_t did, std::uint32_t msr, std::uint64_t* value) {
  // This one MSR is read as the named register efer instead of by number, with the receipt handled
  // in ReadRegisterByName.
  if (msr == kEferMsr) return ReadRegisterByName(did, "efer", value);
  const auto& receipts = Service<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
  Receipt receipt(receipts);
  CheckInterruption();
  VESK_ERROR error =
      Service<Service_Register>(VESK_SERVICE_REGISTER).ReadMsr(did, msr, &receipt.handle);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  CheckInterruption();
  error = receipts.GetValueAsUInt64(receipt.handle, value);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  return true;
}

bool VeskTargetAccess::GetBreakpointInfo(std::uint32_t libraryBreakpointId, std::uint32_t& kind,
                                         std::uint32_t& koltBreakpointId) {
  CheckInterruption();
  // Zero-filled: only the size is ours to set, and no stale stack bytes reach the library.
  VESK_Breakpoint record{};
  record.size = kBreakpointRecordSize;
  VESK_ERROR error = Service<Service_BreakpointInformation>(VESK_SERVICE_BREAKPOINT_INFORMATION)
                         .GetBreakpointInformation(libraryBreakpointId, &record);
  if (error != VESK_SUCCESS) return FailWithLibraryError(error);
  // The hardware flag is masked out first, so a code breakpoint gives the same kind whether or not
  // it is a hardware one.
  switch (record.type & ~VESK_BP_HARDWARE) {
    case VESK_BP_CODE_SOFTWARE:
    case VESK_BP_CODE:
      kind = TARGET_BREAKPOINT_CODE;
      break;
    case VESK_BP_DATA_WRITE:
    case VESK_BP_DATA_READ:
    case VESK_BP_DATA_ACCESS:
      kind = TARGET_BREAKPOINT_DATA;
      break;
    default:
      break;  // a type without a kind leaves the caller's choice
  }
  // Locked into a local share, so the manager cannot be destroyed between the test and the lookup.
  const std::shared_ptr<BreakpointManager> manager = breakpointManager_.lock();
  koltBreakpointId =
      manager ? manager->GetKoltBreakpointId(libraryBreakpointId) : kNoKoltBreakpoint;
  return true;
}

}  // namespace KOLTVESK
