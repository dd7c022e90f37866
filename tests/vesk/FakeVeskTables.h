#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "vesk/IVESKApi.h"

namespace exdivesk::test {

// OperationReceipt and BitData tables of the test's own that record every call and answer as the
// test scripts, for tests of the frame's call sequences (which slot, how often, with what).
// One recorder per process; Reset() before each test.
struct FakeVeskTables {
  // A slot of either table, as the recorder names it.
  enum Slot {
    kReceiptDestroy,
    kReceiptDestroyMany,
    kReceiptFlush,
    kReceiptValue64,
    kReceiptValue32,
    kReceiptValue16,
    kReceiptValue8,
    kReceiptRawBytes,
    kBitInitArray,
    kBitCreate,
    kBitCreateFromRaw,
    kBitDestroy,
    kBitDestroyMany,
    kSlotCount
  };

  static FakeVeskTables& Instance();
  static Service_OperationReceipt* ReceiptTable();
  static Service_BitData* BitDataTable();

  void Reset();
  // The nth call (from 1) of the slot answers error; 0 for every call.
  void FailCall(Slot slot, std::uint32_t error, int nth = 0);
  // Every call of the slot answers error.
  void FailAlways(Slot slot, std::uint32_t error) { FailCall(slot, error, 0); }
  int Calls(Slot slot) const;

  // Guards everything below; a leaf lock.
  mutable std::mutex mutex;
  int calls[kSlotCount] = {};
  std::map<Slot, std::map<int, std::uint32_t>> failures;  // slot -> nth (0: all) -> error
  std::map<std::uint64_t, std::uint64_t> values;          // receipt -> value of its read
  std::vector<std::uint64_t> destroyed;                   // receipts, in order
  std::vector<std::vector<std::uint64_t>> destroyedMany;  // token arrays, one per call
  std::vector<const VESK_BitData*> destroyedBitData;      // records, in order
  std::vector<std::uint32_t> destroyedManyBitDataCounts;  // numItems, one per call
  std::uint64_t nextObject = 1;

  // Counts the call and returns the scripted answer.
  std::uint32_t Answer(Slot slot);
};

// An entry object that hands out the recorder's tables (by service id) and a fixed message.
class FakeTablesApi final : public IVESKApi {
 public:
  // GetLastErrorMessage throws, as no library does: drives the handlers for foreign exceptions.
  void ThrowFromMessage() { throwFromMessage_ = true; }

  std::uint32_t GetService(std::uint32_t serviceId, void** serviceTable) override {
    if (serviceId == VESK_SERVICE_OPERATIONRECEIPT) *serviceTable = FakeVeskTables::ReceiptTable();
    if (serviceId == VESK_SERVICE_BITDATA) *serviceTable = FakeVeskTables::BitDataTable();
    return *serviceTable != nullptr ? 0 : VESK_E_NOT_SUPPORTED;
  }
  std::uint32_t Connect(VESK_UINT64, VESK_UINT64, VESK_UINT64) override { return kNotUsed; }
  std::uint32_t ConnectSingleton(const char*) override { return kNotUsed; }
  std::uint32_t Disconnect() override { return kNotUsed; }
  std::uint32_t GetAPIVersion(VESK_Version*, std::uint32_t*) override { return kNotUsed; }
  std::uint32_t GetConnectionStatus(std::uint32_t*) override { return kNotUsed; }
  const char* GetLastErrorMessage(std::uint32_t) override {
    if (throwFromMessage_) throw std::runtime_error("foreign failure");
    return "refused by the recording table";
  }
  std::uint32_t FinishInitialization() override { return kNotUsed; }
  std::uint32_t SetVeskApiImplementationPath(const char*) override { return kNotUsed; }

 private:
  static constexpr std::uint32_t kNotUsed = VESK_E_NOT_SUPPORTED;
  bool throwFromMessage_ = false;
};

}  // namespace exdivesk::test
