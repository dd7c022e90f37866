// General service (7): implementation version and identifier, shared-memory windows.
#include <algorithm>
#include <cstring>

#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_GENERAL;

VESK_ERROR GetImplementationVersion(VESK_Version* version) {
  // Arguments are recorded on the frame before Begin runs. When Begin returns true, the function
  // returns Result at once, without checking its arguments or taking the lock. The slots below
  // follow the same order.
  CallFrame call(kService, 0);
  call.Pointer(version);
  if (call.Begin()) return call.Result();
  // The caller must fill in size before the call. A record of any other size is refused before
  // anything is written to it.
  if (version == nullptr || version->size != sizeof(VESK_Version)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "GetImplementationVersion: bad version record");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  *version = sim.state.identity.implementationVersion;
  // The struct copy above also replaces the caller's size with the one stored in the identity, so
  // size is set again here.
  version->size = sizeof(VESK_Version);
  return call.Finish(0);
}

VESK_ERROR GetImplementationIdentifier(char* identifier) {
  CallFrame call(kService, 1);
  call.Pointer(identifier);
  if (call.Begin()) return call.Result();
  if (identifier == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null identifier");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  // Never more than the caller's 32 bytes, NUL included.
  const std::string& text = sim.state.identity.identifier;
  // One byte is kept for the NUL. With a 32-byte buffer, a 40-character text is cut to 31
  // characters and the NUL lands at index 31; a 5-character text puts it at index 5.
  const size_t n = std::min<size_t>(text.size(), VESK_IMPLEMENTATION_ID_SIZE - 1);
  std::memcpy(identifier, text.data(), n);
  identifier[n] = '\0';
  return call.Finish(0);
}

// The size limit is inclusive: 268435456 bytes are accepted and one byte more is refused. A size
// of zero is an error too.
VESK_ERROR AllocateSharedMemory(VESK_UINT32 size, VESK_UINT64* handle) {
  CallFrame call(kService, 2);
  call.Args({size}).Pointer(handle);
  if (call.Begin()) return call.Result();
  // Windows larger than 256 MiB are refused rather than allocated.
  if (handle == nullptr || size == 0 || size > (256u << 20)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "AllocateSharedMemory: bad size or handle");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  *handle = sim.ids.sharedMemory.fetch_add(1);
  // The buffer is registered under the new handle while the lock is still held, so no other slot
  // can look the handle up half way through.
  sim.state.sharedMemory.Add(*handle, size);
  return call.Finish(0);
}

// The window handed out points into the stored buffer and is not a copy. Mapping keeps no count,
// so a single FreeSharedMemory ends the handle however often it was mapped, and the window must
// not be used after that.
VESK_ERROR MapSharedMemory(VESK_UINT64 handle, VESK_UINT8** window) {
  CallFrame call(kService, 3);
  call.Args({handle}).Pointer(window);
  if (call.Begin()) return call.Result();
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  auto* buffer = sim.state.sharedMemory.Find(handle);
  if (buffer == nullptr || window == nullptr) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "MapSharedMemory: unknown handle");
  }
  *window = buffer->data();
  return call.Finish(0);
}

VESK_ERROR FreeSharedMemory(VESK_UINT64 handle) {
  CallFrame call(kService, 4);
  call.Args({handle});
  if (call.Begin()) return call.Result();
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  if (!sim.state.sharedMemory.Remove(handle)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "FreeSharedMemory: unknown handle");
  }
  return call.Finish(0);
}

}  // namespace

// The entries are positional, so their order must match both the members of Service_General and
// the slot numbers 0 to 4 that the functions pass to CallFrame.
const Service_General kGeneralTable = {
    VESKSIM_SLOT(GetImplementationVersion), VESKSIM_SLOT(GetImplementationIdentifier),
    VESKSIM_SLOT(AllocateSharedMemory),     VESKSIM_SLOT(MapSharedMemory),
    VESKSIM_SLOT(FreeSharedMemory),
};

}  // namespace vesksim
