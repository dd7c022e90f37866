// Memory service (8): memory through the thread's address translation, I/O ports, conversion
// of two-field logical addresses.
#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/model/AddressTranslation.h"
#include "sim/services/PlatformActions.h"
#include "sim/services/Receipting.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_MEMORY;
// The most one read moves; larger requests are refused rather than allocated.
constexpr uint64_t kMaxReadBytes = 256ull << 20;

// Turns the error of a thread check, a translation or a memory access into the message for Finish.
// A code not listed gives an empty text, never null, and the caller still returns the code itself.
const char* AccessText(VESK_ERROR error) {
  switch (error) {
    case VESK_E_INVALID_DEVICE:
      return "The device is not a hardware thread";
    case VESK_E_DEVICE_RUNNING:
      return "The thread is running";
    case VESK_E_INVALID_STATE:
      return "The thread does not respond";
    case VESK_E_INVALID_ADDRESS:
      return "The address is not mapped";
    default:
      return "";
  }
}

// Puts the first byte lowest: {0x34, 0x12} gives 0x1234. Bytes after the eighth are ignored and an
// empty vector gives 0. Each byte is widened to 64 bits first, because shifts of up to 56 would
// not fit an int.
uint64_t LittleEndian(const std::vector<uint8_t>& bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Shared body of the two memory read slots, entered after their Begin returned false. It finishes
// the call on every path. The bytes are read now and kept in the receipt, so later changes to
// memory do not show in it.
VESK_ERROR ReadBytes(CallFrame& call, VESK_UINT32 did, const VESK_Address* address, uint64_t size,
                     VESK_RECEIPT* receipt) {
  if (address == nullptr || receipt == nullptr) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "null address or receipt");
  }
  // The limit is inclusive and is tested before the buffer is resized. The size is 64 bits wide
  // because the access-width slot can ask for more than 32 bits can hold.
  if (size > kMaxReadBytes) return call.Finish(VESK_E_SIZE_NOT_SUPPORTED, "The read is too large");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  // The thread pointer is used only after this check has returned 0. The same check guards the
  // write, I/O and conversion slots.
  VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, AccessText(error));
  Receipt result;
  // ReadAt writes through data(), so the vector must have its full length beforehand. If the read
  // fails, this local result is dropped and the caller's receipt stays unwritten.
  result.bytes.resize(size);
  error = ReadAt(*thread, sim.state.target.memory, *address, result.bytes.data(), size);
  if (error != 0) return call.Finish(error, AccessText(error));
  // The receipt carries the result twice: as raw bytes, and as a number made of the first eight of
  // them. The GetValue slots read the number and GetValueAsRawBytes reads the bytes.
  result.value = LittleEndian(result.bytes);
  *receipt = IssueReceipt(sim, std::move(result));
  return call.Finish(0);
}

VESK_ERROR ReadMemory(VESK_UINT32 did, const VESK_Address* address, VESK_UINT32 byteCount,
                      VESK_RECEIPT* receipt) {
  CallFrame call(kService, 0);
  call.Device(did).Pointer(address).Args({byteCount}).Pointer(receipt);
  if (call.Begin()) return call.Result();
  return ReadBytes(call, did, address, byteCount, receipt);
}

VESK_ERROR ReadMemoryWithAccessWidth(VESK_UINT32 did, const VESK_Address* address,
                                     VESK_UINT32 elementCount, VESK_UINT32 elementSize,
                                     VESK_RECEIPT* receipt) {
  CallFrame call(kService, 12);
  call.Device(did).Pointer(address).Args({elementCount, elementSize}).Pointer(receipt);
  if (call.Begin()) return call.Result();
  // The width is checked here because only the product of count and width reaches ReadBytes, which
  // could not tell a bad width from a good one.
  if (elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8) {
    return call.Finish(VESK_E_SIZE_NOT_SUPPORTED, "Unsupported access width");
  }
  // The product is formed in 64 bits. 0x20000000 elements of 8 bytes make 0x100000000, which would
  // wrap to 0 in 32 bits and slip under the size limit.
  return ReadBytes(call, did, address, uint64_t{elementCount} * elementSize, receipt);
}

VESK_ERROR WriteMemory(VESK_UINT32 did, const VESK_Address* address, VESK_INT32 byteCount,
                       const VESK_BitData* bitData, VESK_RECEIPT* receipt) {
  CallFrame call(kService, 1);
  // The count is recorded before it is checked, so a negative one appears sign-extended: -1
  // becomes 0xFFFFFFFFFFFFFFFF.
  call.Device(did).Pointer(address).Args({static_cast<uint64_t>(byteCount)}).Pointer(bitData);
  call.Pointer(receipt);
  if (call.Begin()) return call.Result();
  if (address == nullptr || receipt == nullptr || byteCount < 0) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "bad address, count or receipt");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const BitDataObject* data = sim.state.bitData.Find(bitData);
  // The bit data must match the count exactly: 4 bytes need 32 bits, neither more nor fewer. This
  // also guarantees that WriteAt is not asked for more bytes than the object describes.
  if (data == nullptr || data->bitSize != uint64_t{8} * static_cast<uint32_t>(byteCount)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "The bit data does not hold 8 bits per byte");
  }
  SimThread* thread = nullptr;
  VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, AccessText(error));
  // Memory changes here, before the receipt exists. Deferred completion therefore delays only the
  // receipt, not the write.
  error = WriteAt(*thread, sim.state.target.memory, *address, data->bytes.data(),
                  static_cast<uint32_t>(byteCount));
  if (error != 0) return call.Finish(error, AccessText(error));
  *receipt = IssueReceipt(sim, {});
  return call.Finish(0);
}

VESK_ERROR ReadIO(VESK_UINT32 did, VESK_UINT32 port, VESK_UINT32 portByteSize,
                  VESK_RECEIPT* receipt) {
  CallFrame call(kService, 2);
  call.Device(did).Args({port, portByteSize}).Pointer(receipt);
  if (call.Begin()) return call.Result();
  // Widths 1, 2, 3 and 4 all pass, 3 included. The upper bound also keeps the shifts in the byte
  // loop below 32.
  if (receipt == nullptr || portByteSize < 1 || portByteSize > 4) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "ReadIO: width must be 1 to 4");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  const VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, AccessText(error));
  Receipt result;
  result.value = sim.state.target.io.Read(port, portByteSize);
  // Splits the value low byte first, so that the raw bytes agree with the number: 0x1234 read with
  // width 2 gives 0x34, 0x12.
  for (uint32_t i = 0; i < portByteSize; ++i) {
    result.bytes.push_back(static_cast<uint8_t>(result.value >> (8 * i)));
  }
  *receipt = IssueReceipt(sim, std::move(result));
  return call.Finish(0);
}

VESK_ERROR WriteIO(VESK_UINT32 did, VESK_UINT32 port, VESK_UINT32 portByteSize, VESK_UINT32 value,
                   VESK_RECEIPT* receipt) {
  CallFrame call(kService, 3);
  call.Device(did).Args({port, portByteSize, value}).Pointer(receipt);
  if (call.Begin()) return call.Result();
  if (receipt == nullptr || portByteSize < 1 || portByteSize > 4) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "WriteIO: width must be 1 to 4");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  const VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, AccessText(error));
  // The model's Write reports whether this port write asks for a platform reset. The reset is
  // started after the receipt is issued, still under the lock that StartPlatformReset relies on.
  const bool reset = sim.state.target.io.Write(port, portByteSize, value);
  *receipt = IssueReceipt(sim, {});
  if (reset) StartPlatformReset(sim);
  return call.Finish(0);
}

VESK_ERROR ConvertAddress(VESK_UINT32 did, const VESK_Address* in, VESK_UINT32 destType,
                          VESK_Address* out) {
  CallFrame call(kService, 8);
  call.Device(did).Pointer(in).Args({destType}).Pointer(out);
  if (call.Begin()) return call.Result();
  // The input record must have the exact size, zero reserved fields and the two-field logical
  // type. Everything is checked before the lock is taken, and out is not touched on failure.
  if (in == nullptr || out == nullptr || in->size != sizeof(VESK_Address) || in->reserved != 0 ||
      in->reserved2 != 0 || in->type != VESK_ADDRESS_TWO_FIELD_LOGICAL ||
      (destType != VESK_ADDRESS_PHYSICAL && destType != VESK_ADDRESS_LINEAR)) {
    return call.Finish(VESK_E_INVALID_PARAMETER,
                       "ConvertAddress: a two-field logical address to physical or linear");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, AccessText(error));
  const PhysicalMemory& memory = sim.state.target.memory;
  uint64_t result = 0;
  // Translation goes in steps: segment and offset give a linear address, and only a physical
  // destination adds the second step, which replaces result. The input is read here for the last
  // time, before out is written, so in and out may be the same record.
  error = LogicalToLinear(*thread, memory, in->segment, in->offset, &result);
  if (error == 0 && destType == VESK_ADDRESS_PHYSICAL) {
    error = LinearToPhysical(*thread, memory, result, &result);
  }
  if (error != 0) return call.Finish(error, AccessText(error));
  *out = {sizeof(VESK_Address), 0, 0, result, destType, 0};
  // An override replaces only two fields of the finished record: 0x00051234 puts 0x1234 in segment
  // and 5 in reserved. It has to follow the assignment above, which would set both back to zero.
  if (auto broken = call.OutputOverride()) {
    out->segment = static_cast<uint16_t>(*broken);
    out->reserved = static_cast<uint16_t>(*broken >> 16);
  }
  return call.Finish(0);
}

}  // namespace

// Stubs occupy positions 4 to 7 and 9 to 11, so that ConvertAddress falls on slot 8 and
// ReadMemoryWithAccessWidth on slot 12, the numbers they pass to CallFrame.
const Service_Memory kMemoryTable = {
    VESKSIM_SLOT(ReadMemory),
    VESKSIM_SLOT(WriteMemory),
    VESKSIM_SLOT(ReadIO),
    VESKSIM_SLOT(WriteIO),
    VESKSIM_STUB(kService, Service_Memory, reserved4, 4),
    VESKSIM_STUB(kService, Service_Memory, reserved5, 5),
    VESKSIM_STUB(kService, Service_Memory, reserved6, 6),
    VESKSIM_STUB(kService, Service_Memory, reserved7, 7),
    VESKSIM_SLOT(ConvertAddress),
    VESKSIM_STUB(kService, Service_Memory, reserved9, 9),
    VESKSIM_STUB(kService, Service_Memory, reserved10, 10),
    VESKSIM_STUB(kService, Service_Memory, reserved11, 11),
    VESKSIM_SLOT(ReadMemoryWithAccessWidth),
};

}  // namespace vesksim
