/*
 * Implements the recording tables: plain functions stand in for the library's slots, and they all
 * go through one shared recorder. A slot first asks Answer for its result, which counts the call
 * and looks up a scripted error, and then notes its arguments or fills its outputs under the
 * recorder's mutex. Answer takes that same mutex, which is not recursive, so a slot must call it
 * before locking. State lasts for the whole process until Reset clears it.
 */
#include "tests/vesk/FakeVeskTables.h"

namespace exdivesk::test {
namespace {

using Fake = FakeVeskTables;

// The receipt is noted even when the answer is an error, so a test can see attempts that were
// refused.
VESK_ERROR Destroy(VESK_RECEIPT receipt) {
  Fake& fake = Fake::Instance();
  const std::uint32_t answer = fake.Answer(Fake::kReceiptDestroy);
  std::lock_guard<std::mutex> lock(fake.mutex);
  fake.destroyed.push_back(receipt);
  return answer;
}

VESK_ERROR DestroyMany(const VESK_RECEIPT* tokens, VESK_UINT32 numTokens) {
  Fake& fake = Fake::Instance();
  const std::uint32_t answer = fake.Answer(Fake::kReceiptDestroyMany);
  std::lock_guard<std::mutex> lock(fake.mutex);
  // Copies the tokens, as the caller's array need not outlive the call. A count of zero adds an
  // empty entry, so the call still shows.
  fake.destroyedMany.emplace_back(tokens, tokens + numTokens);
  return answer;
}

VESK_ERROR Flush(VESK_RECEIPT) {
  return Fake::Instance().Answer(Fake::kReceiptFlush);
}

// One body serves the four integer widths. On a scripted error *value is left untouched; a receipt
// without a stored value reads as 0. Stored values are cut to the width read: 0x12345 comes back
// as 0x2345 from the 16-bit slot.
template <typename T, Fake::Slot kSlot>
VESK_ERROR Value(VESK_RECEIPT receipt, T* value) {
  Fake& fake = Fake::Instance();
  const std::uint32_t answer = fake.Answer(kSlot);
  if (answer != 0) return answer;
  std::lock_guard<std::mutex> lock(fake.mutex);
  const auto found = fake.values.find(receipt);
  *value = static_cast<T>(found != fake.values.end() ? found->second : 0);
  return 0;
}

VESK_ERROR RawBytes(VESK_RECEIPT, VESK_UINT8*, VESK_UINT32, VESK_UINT32* byteCount) {
  const std::uint32_t answer = Fake::Instance().Answer(Fake::kReceiptRawBytes);
  if (answer == 0) *byteCount = 0;
  return answer;
}

VESK_ERROR InitArray(VESK_BitData* bitData, VESK_UINT32 numBitData, VESK_UINT32 size) {
  const std::uint32_t answer = Fake::Instance().Answer(Fake::kBitInitArray);
  if (answer != 0) return answer;
  for (VESK_UINT32 i = 0; i < numBitData; ++i) bitData[i].size = size;
  return 0;
}

VESK_ERROR Create(VESK_BitData* bitData, VESK_UINT32, VESK_UINT64) {
  Fake& fake = Fake::Instance();
  const std::uint32_t answer = fake.Answer(Fake::kBitCreate);
  if (answer != 0) return answer;
  std::lock_guard<std::mutex> lock(fake.mutex);
  // Each success hands out the next number, shared with CreateFromRaw, so objects are distinct and
  // start at 1. A refused call uses up no number.
  bitData->object = fake.nextObject++;
  return 0;
}

VESK_ERROR CreateFromRaw(VESK_BitData* bitData, VESK_UINT32, const VESK_UINT8*, VESK_UINT32) {
  Fake& fake = Fake::Instance();
  const std::uint32_t answer = fake.Answer(Fake::kBitCreateFromRaw);
  if (answer != 0) return answer;
  std::lock_guard<std::mutex> lock(fake.mutex);
  bitData->object = fake.nextObject++;
  return 0;
}

VESK_ERROR DestroyBitData(VESK_BitData* bitData) {
  Fake& fake = Fake::Instance();
  const std::uint32_t answer = fake.Answer(Fake::kBitDestroy);
  std::lock_guard<std::mutex> lock(fake.mutex);
  // Stores only the address, for identity checks; the record may be gone by the time a test looks.
  fake.destroyedBitData.push_back(bitData);
  return answer;
}

VESK_ERROR DestroyManyBitData(VESK_BitData*, VESK_UINT32 numItems) {
  Fake& fake = Fake::Instance();
  const std::uint32_t answer = fake.Answer(Fake::kBitDestroyMany);
  std::lock_guard<std::mutex> lock(fake.mutex);
  fake.destroyedManyBitDataCounts.push_back(numItems);
  return answer;
}

}  // namespace

FakeVeskTables& FakeVeskTables::Instance() {
  static FakeVeskTables fake;
  return fake;
}

Service_OperationReceipt* FakeVeskTables::ReceiptTable() {
  static Service_OperationReceipt table = [] {
    // Slots not assigned below stay null, so code that starts to use another one needs a function
    // here first.
    Service_OperationReceipt t{};
    t.Destroy = Destroy;
    t.DestroyMany = DestroyMany;
    t.Flush = Flush;
    t.GetValueAsUInt64 = Value<VESK_UINT64, kReceiptValue64>;
    t.GetValueAsUInt32 = Value<VESK_UINT32, kReceiptValue32>;
    t.GetValueAsUInt16 = Value<VESK_UINT16, kReceiptValue16>;
    t.GetValueAsUInt8 = Value<VESK_UINT8, kReceiptValue8>;
    t.GetValueAsRawBytes = RawBytes;
    return t;
  }();
  return &table;
}

Service_BitData* FakeVeskTables::BitDataTable() {
  static Service_BitData table = [] {
    Service_BitData t{};
    t.InitBitDataArray = InitArray;
    t.Create = Create;
    t.CreateFromRawBits = CreateFromRaw;
    t.Destroy = DestroyBitData;
    t.DestroyManyBitData = DestroyManyBitData;
    return t;
  }();
  return &table;
}

// The tables themselves stay as they are; only counts, scripts and recordings go.
void FakeVeskTables::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  for (int& count : calls) count = 0;
  failures.clear();
  values.clear();
  destroyed.clear();
  destroyedMany.clear();
  destroyedBitData.clear();
  destroyedManyBitDataCounts.clear();
  nextObject = 1;
}

void FakeVeskTables::FailCall(Slot slot, std::uint32_t error, int nth) {
  std::lock_guard<std::mutex> lock(mutex);
  // A second script for the same slot and call number replaces the first.
  failures[slot][nth] = error;
}

int FakeVeskTables::Calls(Slot slot) const {
  std::lock_guard<std::mutex> lock(mutex);
  return calls[slot];
}

// Calls are numbered from 1, which leaves key 0 free to mean every call. An entry for the exact
// number wins over it: with error A for 0 and B for 2, the answers are A, B, A.
std::uint32_t FakeVeskTables::Answer(Slot slot) {
  std::lock_guard<std::mutex> lock(mutex);
  const int call = ++calls[slot];
  const auto scripted = failures.find(slot);
  if (scripted == failures.end()) return 0;
  if (const auto nth = scripted->second.find(call); nth != scripted->second.end()) {
    return nth->second;
  }
  if (const auto all = scripted->second.find(0); all != scripted->second.end()) return all->second;
  return 0;
}

}  // namespace exdivesk::test
