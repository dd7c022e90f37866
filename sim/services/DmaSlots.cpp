// Dma service (30): moving physical memory to and from shared-memory windows through DMA-capable
// interface ports, in steps of at most the step limit.
#include <algorithm>
#include <cstring>

#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_DMA;

// Repeats 0xD0 to 0xDF every 16 bytes: index 17 gives 17 % 16 = 1 and thus 0xD1.
uint8_t PatternByte(size_t index) {
  return static_cast<uint8_t>(0xD0 + index % 16);
}

// Tells whether a configuration still holds what GetDefaultConfigurationAccessMethod wrote. A null
// pointer or a single changed byte makes it false.
bool HasPattern(const VESK_DmaConfigAccessMethod* config) {
  if (config == nullptr) return false;
  for (size_t i = 0; i < VESK_DMA_CONFIG_SIZE; ++i) {
    if (config->bytes[i] != PatternByte(i)) return false;
  }
  return true;
}

VESK_ERROR GetDmaCapability(VESK_UINT32 did, VESK_UINT32* capability) {
  CallFrame call(kService, 0);
  call.Device(did).Pointer(capability);
  if (call.Begin()) return call.Result();
  if (capability == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null capability");
  // The forced value is given before the port lookup, so it is returned for unknown ports as well.
  if (auto forced = call.OutputOverride()) {
    *capability = static_cast<VESK_UINT32>(*forced);
    return call.Finish(0);
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const SimPort* port = sim.state.target.FindPort(did);
  if (port == nullptr) return call.Finish(VESK_E_INVALID_DEVICE, "Unknown interface port");
  *capability = port->dmaCapable ? 0x3u : 0u;
  return call.Finish(0);
}

// Has to be called before a transfer, because Transfer refuses a configuration without this
// pattern. A port that exists but cannot do DMA gets the same error as an unknown one.
VESK_ERROR GetDefaultConfigurationAccessMethod(VESK_UINT32 did,
                                               VESK_DmaConfigAccessMethod* config) {
  CallFrame call(kService, 2);
  call.Device(did).Pointer(config);
  if (call.Begin()) return call.Result();
  if (config == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null configuration");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const SimPort* port = sim.state.target.FindPort(did);
  if (port == nullptr || !port->dmaCapable) {
    return call.Finish(VESK_E_INVALID_DEVICE, "The device cannot do DMA");
  }
  for (size_t i = 0; i < VESK_DMA_CONFIG_SIZE; ++i) config->bytes[i] = PatternByte(i);
  return call.Finish(0);
}

// One body serves both directions: ToSharedMemory selects reading target memory into the window or
// writing the window to target memory. Slot is the table position recorded for the call.
template <bool ToSharedMemory, uint32_t Slot>
VESK_ERROR Transfer(VESK_UINT32 did, const VESK_DmaConfigAccessMethod* config,
                    const VESK_Address* address, VESK_UINT32 bytes, VESK_UINT32 sharedMemoryOffset,
                    VESK_UINT64 sharedMemory, VESK_UINT32* bytesMoved) {
  CallFrame call(kService, Slot);
  call.Device(did).Pointer(config).Pointer(address);
  call.Args({bytes, sharedMemoryOffset, sharedMemory}).Pointer(bytesMoved);
  if (call.Begin()) return call.Result();
  // Only plain physical addresses pass; the segment and both reserved fields must be 0.
  if (address == nullptr || bytesMoved == nullptr || !HasPattern(config) ||
      address->size != sizeof(VESK_Address) || address->type != VESK_ADDRESS_PHYSICAL ||
      address->reserved != 0 || address->segment != 0 || address->reserved2 != 0) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "bad configuration or address");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  TargetModel& target = sim.state.target;
  const SimPort* port = target.FindPort(did);
  if (port == nullptr || !port->dmaCapable) {
    return call.Finish(VESK_E_INVALID_DEVICE, "The device cannot do DMA");
  }
  std::vector<uint8_t>* window = sim.state.sharedMemory.Find(sharedMemory);
  if (window == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "Unknown shared memory");
  // A call may move less than asked. With a limit of 0x1000, a request for 0x3000 bytes moves
  // 0x1000, and the caller has to advance by bytesMoved and call again.
  const uint32_t step = std::min(bytes, sim.state.dmaStepLimit);
  // The sum is widened to 64 bits so that it cannot wrap: 0xFFFFFFF0 + 0x20 gives 0x100000010 and
  // not 0x10. Only this step has to fit in the window, not the whole request.
  if (uint64_t{sharedMemoryOffset} + step > window->size()) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "The transfer leaves the shared memory");
  }
  uint8_t* shared = window->data() + sharedMemoryOffset;
  const bool ok = ToSharedMemory ? target.memory.Read(address->offset, shared, step)
                                 : target.memory.Write(address->offset, shared, step);
  if (!ok) return call.Finish(VESK_E_INVALID_ADDRESS, "No memory at the DMA address");
  *bytesMoved = step;
  // Changes just the number reported. The data has been moved by now, and the amount moved is
  // still step.
  if (auto reported = call.OutputOverride()) *bytesMoved = static_cast<VESK_UINT32>(*reported);
  return call.Finish(0);
}

// Only passes through the call frame; neither the device nor the configuration is checked, and no
// state is released, since Transfer keeps none between calls.
VESK_ERROR EndTransfer(VESK_UINT32 did, const VESK_DmaConfigAccessMethod* config,
                       VESK_UINT32 reserved) {
  CallFrame call(kService, 9);
  call.Device(did).Pointer(config).Args({reserved});
  if (call.Begin()) return call.Result();
  return call.Finish(0);
}

}  // namespace

const Service_Dma kDmaTable = {
    VESKSIM_SLOT(GetDmaCapability),
    VESKSIM_STUB(kService, Service_Dma, reserved1, 1),
    VESKSIM_SLOT(GetDefaultConfigurationAccessMethod),
    VESKSIM_STUB(kService, Service_Dma, reserved3, 3),
    VESKSIM_STUB(kService, Service_Dma, reserved4, 4),
    VESKSIM_SLOT(Transfer<true, 5>),
    VESKSIM_SLOT(Transfer<false, 6>),
    VESKSIM_STUB(kService, Service_Dma, reserved7, 7),
    VESKSIM_STUB(kService, Service_Dma, reserved8, 8),
    VESKSIM_SLOT(EndTransfer),
};

}  // namespace vesksim
