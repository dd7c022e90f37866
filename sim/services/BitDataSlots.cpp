// BitData service (1): bit-data objects built from the caller's bits.
#include <cstring>

#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_BITDATA;

// Gives each record the size that the create calls insist on and object id 0, which the destroy
// calls accept as nothing to do.
VESK_ERROR InitBitDataArray(VESK_BitData* bitData, VESK_UINT32 numBitData, VESK_UINT32 size) {
  CallFrame call(kService, 1);
  call.Pointer(bitData).Args({numBitData, size});
  if (call.Begin()) return call.Result();
  if (size != sizeof(VESK_BitData) || (bitData == nullptr && numBitData != 0)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "InitBitDataArray: record size must be 16");
  }
  for (uint32_t i = 0; i < numBitData; ++i) bitData[i] = {sizeof(VESK_BitData), 0, 0};
  return call.Finish(0);
}

// Last step of both create calls: registers the object under the next id and writes magic and id
// into the caller's record. It takes stateMutex itself, so the callers build the object without
// the lock. The id must not be 0, because DestroyOne reads 0 as an unfilled record.
VESK_ERROR Store(CallFrame& call, VESK_BitData* bitData, BitDataObject object) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const uint64_t id = sim.ids.bitData.fetch_add(1);
  sim.state.bitData.Add(id, std::move(object));
  bitData->magic = kBitDataMagic;
  bitData->object = id;
  return call.Finish(0);
}

VESK_ERROR Create(VESK_BitData* bitData, VESK_UINT32 bitSize, VESK_UINT64 initialValue) {
  CallFrame call(kService, 2);
  call.Pointer(bitData).Args({bitSize, initialValue});
  if (call.Begin()) return call.Result();
  // The initial value arrives in 64 bits, which sets the upper bound on the bit size. The record's
  // size must already be filled in, as InitBitDataArray does.
  if (bitData == nullptr || bitData->size != sizeof(VESK_BitData) || bitSize == 0 || bitSize > 64) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "Create: bad record or bit size");
  }
  BitDataObject object;
  object.bitSize = bitSize;
  // Rounds up to whole bytes: 12 bits take 2 bytes, and the value 0xABC is stored as BC 0A.
  object.bytes.resize((bitSize + 7) / 8);
  for (size_t i = 0; i < object.bytes.size(); ++i) {
    object.bytes[i] = static_cast<uint8_t>(initialValue >> (8 * i));
  }
  return Store(call, bitData, std::move(object));
}

VESK_ERROR CreateFromRawBits(VESK_BitData* bitData, VESK_UINT32 bitSize, const VESK_UINT8* values,
                             VESK_UINT32 numValues) {
  CallFrame call(kService, 3);
  call.Pointer(bitData).Args({bitSize}).Pointer(values).Args({numValues});
  if (call.Begin()) return call.Result();
  // The product is taken in 64 bits because 0x20000000 bytes times 8 would wrap to 0 in 32 bits
  // and match a bit size of 0. Zero bits with zero bytes is accepted and makes an empty object.
  if (bitData == nullptr || bitData->size != sizeof(VESK_BitData) ||
      uint64_t{bitSize} != uint64_t{numValues} * 8 || (values == nullptr && numValues != 0)) {
    return call.Finish(VESK_E_INVALID_PARAMETER,
                       "CreateFromRawBits: the bit size must be 8 times the byte count");
  }
  BitDataObject object;
  object.bitSize = bitSize;
  // Copies the bytes, so the caller's array need not outlive the call.
  object.bytes.assign(values, values + numValues);
  return Store(call, bitData, std::move(object));
}

// A record with object id 0 was never filled: destroying it is a no-op.
VESK_ERROR DestroyOne(Simulator& sim, const VESK_BitData& record) {
  if (record.object == 0) return 0;
  // The magic is tested first, so a record without it removes nothing. A second record holding the
  // same id fails here once the object is gone.
  if (record.magic != kBitDataMagic || !sim.state.bitData.Remove(record.object)) {
    return VESK_E_INVALID_PARAMETER;
  }
  return 0;
}

VESK_ERROR Destroy(VESK_BitData* bitData) {
  CallFrame call(kService, 6);
  call.Pointer(bitData);
  if (call.Begin()) return call.Result();
  if (bitData == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "Destroy: null record");
  Simulator& sim = Simulator::Get();
  // DestroyOne takes no lock of its own, so it must be held across the call.
  std::lock_guard lock(sim.stateMutex);
  if (DestroyOne(sim, *bitData) != 0) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "Destroy: unknown bit data");
  }
  // Makes a repeated Destroy of this record succeed as a no-op; after a failure the record is left
  // as it was.
  bitData->object = 0;
  return call.Finish(0);
}

VESK_ERROR DestroyManyBitData(VESK_BitData* items, VESK_UINT32 numItems) {
  CallFrame call(kService, 7);
  call.Pointer(items).Args({numItems});
  if (call.Begin()) return call.Result();
  if (items == nullptr && numItems != 0) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "DestroyManyBitData: null array");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  VESK_ERROR result = 0;
  for (uint32_t i = 0; i < numItems; ++i) {
    // A bad record does not stop the loop: later ones are still destroyed and the call reports the
    // failure at the end. Unlike in Destroy, the id is cleared even for the record that failed.
    if (DestroyOne(sim, items[i]) != 0) result = VESK_E_INVALID_PARAMETER;
    items[i].object = 0;
  }
  return call.Finish(result, result ? "DestroyManyBitData: unknown bit data" : "");
}

}  // namespace

// Entries are positional: each function sits at the slot number it passes to its CallFrame, and
// stubs hold the reserved positions.
const Service_BitData kBitDataTable = {
    VESKSIM_STUB(kService, Service_BitData, reserved0, 0),
    VESKSIM_SLOT(InitBitDataArray),
    VESKSIM_SLOT(Create),
    VESKSIM_SLOT(CreateFromRawBits),
    VESKSIM_STUB(kService, Service_BitData, reserved4, 4),
    VESKSIM_STUB(kService, Service_BitData, reserved5, 5),
    VESKSIM_SLOT(Destroy),
    VESKSIM_SLOT(DestroyManyBitData),
};

}  // namespace vesksim
