// Control: per-thread state, memory and I/O ports.
#include "sim/VeskSimControl.h"
#include "sim/frame/Simulator.h"
#include "sim/model/AddressTranslation.h"

using vesksim::SimThread;
using vesksim::Simulator;

namespace {

// Runs `use` on the thread (stateMutex held); false when there is no such thread.
template <typename Use>
bool WithThread(VESK_UINT32 id, Use use) {
  // The lookup and the use share one lock scope, because the thread pointer refers into the target
  // model and must not outlive the lock. Callers keep their result in a local variable that starts
  // as failure, so an unknown thread needs no separate handling.
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = sim.state.target.FindThread(id);
  if (thread == nullptr) return false;
  use(*thread);
  return true;
}

}  // namespace

extern "C" {

// Returns 1 only when the thread exists, the name is not null and the value was stored.
VESK_UINT32 VeskSim_SetRegister(VESK_UINT32 thread, const char* name, VESK_UINT64 value) {
  bool written = false;
  WithThread(thread, [&](SimThread& t) {
    if (name == nullptr) return;
    // This name is kept in the MSR map and not in the register file, so that VeskSim_SetMsr and
    // VeskSim_GetMsr with kEferMsr see the same value. Storing it also creates the entry if it was
    // absent.
    if (std::string(name) == "efer") {
      t.msrs[vesksim::kEferMsr] = value;
      written = true;
    } else {
      written = t.registers.Write(name, value);
    }
  });
  return written ? 1u : 0u;
}

// The counterpart of VeskSim_SetRegister, with the same split between MSR map and register file.
VESK_UINT32 VeskSim_GetRegister(VESK_UINT32 thread, const char* name, VESK_UINT64* value) {
  bool read = false;
  WithThread(thread, [&](SimThread& t) {
    if (name == nullptr || value == nullptr) return;
    if (std::string(name) == "efer") {
      // Looked up with find, since operator[] would create the MSR by reading it. An absent entry
      // makes the read fail and leaves *value as it was.
      auto found = t.msrs.find(vesksim::kEferMsr);
      read = found != t.msrs.end();
      if (read) *value = found->second;
    } else {
      read = t.registers.Read(name, value);
    }
  });
  return read ? 1u : 0u;
}

void VeskSim_SetMsr(VESK_UINT32 thread, VESK_UINT32 msr, VESK_UINT64 value) {
  WithThread(thread, [&](SimThread& t) { t.msrs[msr] = value; });
}

// Returns 0 for an unknown thread, an absent MSR or a null value pointer; the caller cannot tell
// these apart.
VESK_UINT32 VeskSim_GetMsr(VESK_UINT32 thread, VESK_UINT32 msr, VESK_UINT64* value) {
  bool read = false;
  WithThread(thread, [&](SimThread& t) {
    auto found = t.msrs.find(msr);
    read = found != t.msrs.end() && value != nullptr;
    if (read) *value = found->second;
  });
  return read ? 1u : 0u;
}

// Removing an MSR differs from setting it to 0: afterwards VeskSim_GetMsr fails, where a stored 0
// would be read successfully.
void VeskSim_RemoveMsr(VESK_UINT32 thread, VESK_UINT32 msr) {
  WithThread(thread, [&](SimThread& t) { t.msrs.erase(msr); });
}

void VeskSim_SetCpuid(VESK_UINT32 thread, VESK_UINT32 leaf, VESK_UINT32 subleaf, VESK_UINT32 eax,
                      VESK_UINT32 ebx, VESK_UINT32 ecx, VESK_UINT32 edx) {
  // The key is the pair of leaf and subleaf, so each subleaf has its own entry. Setting the same
  // pair again replaces all four registers.
  WithThread(thread, [&](SimThread& t) { t.cpuid[{leaf, subleaf}] = {eax, ebx, ecx, edx}; });
}

void VeskSim_SetHalted(VESK_UINT32 thread, VESK_UINT32 halted) {
  WithThread(thread, [&](SimThread& t) { t.halted = halted != 0; });
}

// An unknown thread reads as not halted.
VESK_UINT32 VeskSim_IsHalted(VESK_UINT32 thread) {
  bool halted = false;
  WithThread(thread, [&](SimThread& t) { halted = t.halted; });
  return halted ? 1u : 0u;
}

void VeskSim_SetRunStatus(VESK_UINT32 thread, VESK_INT32 status) {
  // The override is optional, so every status value, including 0 and negative ones, counts as set
  // until VeskSim_ClearRunStatus empties it.
  WithThread(thread, [&](SimThread& t) { t.runStatusOverride = status; });
}

void VeskSim_ClearRunStatus(VESK_UINT32 thread) {
  WithThread(thread, [&](SimThread& t) { t.runStatusOverride.reset(); });
}

VESK_UINT32 VeskSim_GetStepMode(VESK_UINT32 coreGroup) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const auto* group = sim.state.target.FindCoreGroup(coreGroup);
  // An unknown core group gives all bits set in place of a step mode.
  return group ? group->stepMode : 0xFFFFFFFFu;
}

void VeskSim_WritePhysical(VESK_UINT64 address, const void* data, VESK_UINT32 size) {
  if (data == nullptr) return;
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  // Stored with Poke, while VeskSim_ReadPhysical goes through Read, which can fail.
  sim.state.target.memory.Poke(address, static_cast<const uint8_t*>(data), size);
}

VESK_UINT32 VeskSim_ReadPhysical(VESK_UINT64 address, void* data, VESK_UINT32 size) {
  if (data == nullptr) return 0;
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  return sim.state.target.memory.Read(address, static_cast<uint8_t*>(data), size) ? 1u : 0u;
}

void VeskSim_MapPhysical(VESK_UINT64 address, VESK_UINT64 size) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  sim.state.target.memory.Map(address, size);
}

// A negative fill removes the fill value. Otherwise the low eight bits are kept, so 0x1FF becomes
// 0xFF.
void VeskSim_SetUnmappedFill(VESK_INT32 fill) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  auto& memory = sim.state.target.memory;
  if (fill < 0) {
    memory.fill.reset();
  } else {
    memory.fill = static_cast<uint8_t>(fill);
  }
}

VESK_UINT32 VeskSim_LinearToPhysical(VESK_UINT32 thread, VESK_UINT64 linear,
                                     VESK_UINT64* physical) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const SimThread* t = sim.state.target.FindThread(thread);
  // A null result pointer is reported with the same error as an unknown thread.
  if (t == nullptr || physical == nullptr) return VESK_E_INVALID_DEVICE;
  // The translation gets both the thread and the memory, and runs under the lock so that neither
  // changes during it.
  return vesksim::LinearToPhysical(*t, sim.state.target.memory, linear, physical);
}

void VeskSim_SetPort(VESK_UINT32 port, VESK_UINT32 value) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  sim.state.target.io.SetPort(port, value);
}

VESK_UINT32 VeskSim_GetPort(VESK_UINT32 port, VESK_UINT32 width) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  return sim.state.target.io.Read(port, width);
}

void VeskSim_SetPciConfig(VESK_UINT32 bus, VESK_UINT32 device, VESK_UINT32 function,
                          VESK_UINT32 offset, VESK_UINT32 size, VESK_UINT32 value) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  auto& space = sim.state.target.io.Function(bus, device, function);
  // Writes the value lowest byte first and stops at the end of the configuration space, dropping
  // what does not fit. The value 0x12345678 at offset 0x10 with size 4 stores 78, 56, 34 and 12 at
  // 0x10 to 0x13.
  for (uint32_t i = 0; i < size && offset + i < space.size(); ++i) {
    space[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

VESK_UINT32 VeskSim_GetPciConfig(VESK_UINT32 bus, VESK_UINT32 device, VESK_UINT32 function,
                                 VESK_UINT32 offset, VESK_UINT32 size) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const auto& space = sim.state.target.io.Function(bus, device, function);
  uint32_t value = 0;
  // Reassembles the bytes in the order VeskSim_SetPciConfig stores them. Bytes past the end of the
  // space stay 0 in the result. The cast to 32 bits comes before the shift, so that the top byte
  // is not shifted into the sign bit of an int.
  for (uint32_t i = 0; i < size && offset + i < space.size(); ++i) {
    value |= uint32_t{space[offset + i]} << (8 * i);
  }
  return value;
}

VESK_UINT32 VeskSim_PortWriteCount(void) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  return static_cast<VESK_UINT32>(sim.state.target.io.Writes().size());
}

VESK_UINT32 VeskSim_GetPortWrite(VESK_UINT32 index, VeskSim_PortWrite* out) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const auto& writes = sim.state.target.io.Writes();
  // Valid indexes run from 0 to one less than VeskSim_PortWriteCount; beyond that, or with a null
  // out, nothing is written.
  if (out == nullptr || index >= writes.size()) return 0;
  *out = writes[index];
  return 1;
}

}  // extern "C"
