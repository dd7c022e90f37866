// Device service (4): target domains, logical threads, core groups, interface ports and their
// properties.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_DEVICE;

// Writes the ids; the caller's count must be the current count.
VESK_ERROR WriteIds(CallFrame& call, const std::vector<uint32_t>& ids, uint32_t count,
                    uint32_t* out) {
  // Checked before the count, so a null pointer is refused even when there are no ids to write.
  if (out == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null ids");
  // The count must match exactly: with three ids, both 2 and 4 are refused and nothing is written.
  // This catches a list that changed between the caller's count call and this one, as the lock is
  // not held in between.
  if (count != ids.size()) return call.Finish(VESK_E_INVALID_PARAMETER, "The count changed");
  std::copy(ids.begin(), ids.end(), out);
  return call.Finish(0);
}

// Gives the size to allocate for GetTargetDomainDeviceIds. The lock ends with this call, so the
// number may be out of date by the time the ids are fetched.
VESK_ERROR GetNumTargetDomainDeviceIds(VESK_UINT32* count) {
  CallFrame call(kService, 0);
  call.Pointer(count);
  if (call.Begin()) return call.Result();
  if (count == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null count");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  *count = static_cast<uint32_t>(sim.state.target.domains.size());
  return call.Finish(0);
}

// Unlike the other id lists, this one does not go through WriteIds and accepts a count that
// differs from the current one. With three domains, a count of 2 gets the first two ids, while a
// count of 5 gets three and leaves the last two entries untouched.
VESK_ERROR GetTargetDomainDeviceIds(VESK_UINT32 count, VESK_UINT32* ids) {
  CallFrame call(kService, 1);
  call.Args({count}).Pointer(ids);
  if (call.Begin()) return call.Result();
  // A null array is fine with a count of 0, because the loop below then never writes.
  if (ids == nullptr && count != 0) return call.Finish(VESK_E_INVALID_PARAMETER, "null ids");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const auto& domains = sim.state.target.domains;
  // At most the caller's room.
  for (size_t i = 0; i < domains.size() && i < count; ++i) ids[i] = domains[i].id;
  return call.Finish(0);
}

// Collects ids in the order of the requested types, not in the order of the devices. A type listed
// twice adds its ids twice, and a type other than these three adds nothing and raises no error.
// The caller must hold stateMutex and have checked the parent. The count and fetch slots both use
// this function, so the same arguments give the same number as long as the target is unchanged.
std::vector<uint32_t> DevicesOfTypes(TargetModel& target, uint32_t parent, uint32_t numTypes,
                                     const uint32_t* types) {
  std::vector<uint32_t> ids;
  for (uint32_t t = 0; t < numTypes; ++t) {
    if (types[t] == VESK_NodeType_InterfacePort) {
      for (const auto& port : target.ports) {
        if (port.domain == parent) ids.push_back(port.id);
      }
    } else if (types[t] == VESK_NodeType_LogicalThread) {
      // The false is the enabled-only argument, so disabled threads are listed too.
      for (uint32_t id : target.ThreadsOfDomain(parent, false)) ids.push_back(id);
    } else if (types[t] == VESK_NodeType_CoreGroup) {
      for (const auto& group : target.coreGroups) {
        if (group.domain == parent) ids.push_back(group.id);
      }
    }
  }
  return ids;
}

// Builds the full list just to take its size, which keeps the answer in step with
// GetDeviceIdsOfTypes. A null type list is accepted when numTypes is 0 and gives a count of 0.
VESK_ERROR GetNumDeviceIdsOfTypes(VESK_UINT32 parent, VESK_UINT32 numTypes,
                                  const VESK_UINT32* types, VESK_UINT32* count) {
  CallFrame call(kService, 2);
  call.Device(parent).Args({numTypes}).Pointer(types).Pointer(count);
  if (call.Begin()) return call.Result();
  if (count == nullptr || (types == nullptr && numTypes != 0)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "null types or count");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  // Checked separately because an unknown parent would otherwise look like a domain without
  // matching devices.
  if (sim.state.target.FindDomain(parent) == nullptr) {
    return call.Finish(VESK_E_INVALID_DEVICE, "Unknown target domain");
  }
  *count = static_cast<uint32_t>(DevicesOfTypes(sim.state.target, parent, numTypes, types).size());
  return call.Finish(0);
}

// Rebuilds the list under its own lock and leaves the checks of the output array and the count to
// WriteIds. The caller should pass the same types, in number and order, as it gave to
// GetNumDeviceIdsOfTypes.
VESK_ERROR GetDeviceIdsOfTypes(VESK_UINT32 parent, VESK_UINT32 numTypes, const VESK_UINT32* types,
                               VESK_UINT32 count, VESK_UINT32* ids) {
  CallFrame call(kService, 3);
  call.Device(parent).Args({numTypes}).Pointer(types).Args({count}).Pointer(ids);
  if (call.Begin()) return call.Result();
  if (types == nullptr && numTypes != 0) return call.Finish(VESK_E_INVALID_PARAMETER, "null types");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  if (sim.state.target.FindDomain(parent) == nullptr) {
    return call.Finish(VESK_E_INVALID_DEVICE, "Unknown target domain");
  }
  return WriteIds(call, DevicesOfTypes(sim.state.target, parent, numTypes, types), count, ids);
}

// Knows logical threads only: for another node type the call succeeds with a count of 0, even
// where GetNumDeviceIdsOfTypes would find ports or core groups in the same domain.
VESK_ERROR GetNumDescendantIdsForType(VESK_UINT32 parent, VESK_UINT32 nodeType,
                                      VESK_UINT32 enabledOnly, VESK_UINT32* count) {
  CallFrame call(kService, 8);
  call.Device(parent).Args({nodeType, enabledOnly}).Pointer(count);
  if (call.Begin()) return call.Result();
  if (count == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null count");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  if (sim.state.target.FindDomain(parent) == nullptr) {
    return call.Finish(VESK_E_INVALID_DEVICE, "Unknown target domain");
  }
  *count =
      nodeType == VESK_NodeType_LogicalThread
          ? static_cast<uint32_t>(sim.state.target.ThreadsOfDomain(parent, enabledOnly != 0).size())
          : 0;
  return call.Finish(0);
}

// Partner of GetNumDescendantIdsForType, and it needs the same enabledOnly value. If a domain has
// four threads of which three are enabled, a count of 4 taken without the filter is refused when
// the filter is on.
VESK_ERROR GetDescendantIdsForType(VESK_UINT32 parent, VESK_UINT32 nodeType,
                                   VESK_UINT32 enabledOnly, VESK_UINT32 count, VESK_UINT32* ids) {
  CallFrame call(kService, 9);
  call.Device(parent).Args({nodeType, enabledOnly, count}).Pointer(ids);
  if (call.Begin()) return call.Result();
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  if (sim.state.target.FindDomain(parent) == nullptr) {
    return call.Finish(VESK_E_INVALID_DEVICE, "Unknown target domain");
  }
  // Stays empty for types other than logical threads, so WriteIds then accepts a count of 0 only,
  // and still wants a non-null array.
  std::vector<uint32_t> found;
  if (nodeType == VESK_NodeType_LogicalThread) {
    found = sim.state.target.ThreadsOfDomain(parent, enabledOnly != 0);
  }
  return WriteIds(call, found, count, ids);
}

// Finds the type by looking the id up in one kind of device after another. If an id existed in
// more than one kind, the first match would win, in the order thread, core group, port, domain. On
// an unknown id the output is left unwritten.
VESK_ERROR GetNodeType(VESK_UINT32 deviceId, VESK_UINT32* nodeType) {
  CallFrame call(kService, 11);
  call.Device(deviceId).Pointer(nodeType);
  if (call.Begin()) return call.Result();
  if (nodeType == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null node type");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  TargetModel& target = sim.state.target;
  if (target.FindThread(deviceId)) {
    *nodeType = VESK_NodeType_LogicalThread;
  } else if (target.FindCoreGroup(deviceId)) {
    *nodeType = VESK_NodeType_CoreGroup;
  } else if (target.FindPort(deviceId)) {
    *nodeType = VESK_NodeType_InterfacePort;
  } else if (target.FindDomain(deviceId)) {
    *nodeType = VESK_NodeType_TargetDomain;
  } else {
    return call.Finish(VESK_E_INVALID_DEVICE, "Unknown device");
  }
  return call.Finish(0);
}

// Writes at most 127 characters and a NUL; a longer text fills all 128 bytes without one.
void WriteProperty(const std::string& value, char* buffer) {
  // The buffer must have room for VESK_DEVICE_PROPERTY_SIZE bytes, as no length is passed in. A
  // text of 5 characters writes 6 bytes with its NUL and leaves the rest of the buffer as it was.
  const size_t n = std::min<size_t>(value.size(), VESK_DEVICE_PROPERTY_SIZE);
  std::memcpy(buffer, value.data(), n);
  if (n < VESK_DEVICE_PROPERTY_SIZE) buffer[n] = '\0';
}

// Looks the name up in the device's own property map. An unknown device and an unknown name give
// different errors, and neither touches the buffer.
VESK_ERROR GetDeviceProperty(VESK_UINT32 deviceId, const char* name, char* buffer) {
  CallFrame call(kService, 17);
  call.Device(deviceId).Text(name).Pointer(buffer);
  if (call.Begin()) return call.Result();
  if (name == nullptr || buffer == nullptr) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "null name or buffer");
  }
  // A forced text is answered before the device is looked up, so it also works for ids and names
  // that the target does not have. The pointer checks above still apply, since the text is written
  // to the buffer.
  if (const std::string* forced = call.TextOverride()) {
    WriteProperty(*forced, buffer);
    return call.Finish(0);
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const auto* properties = sim.state.target.Properties(deviceId);
  if (properties == nullptr) return call.Finish(VESK_E_INVALID_DEVICE, "Unknown device");
  auto found = properties->find(name);
  if (found == properties->end()) {
    return call.Finish(VESK_E_INVALID_PARAMETER, std::string("Unknown property: ") + name);
  }
  WriteProperty(found->second, buffer);
  return call.Finish(0);
}

// Same rules as GetNumDescendantIdsForType, but with a core group as the parent; a domain id is
// refused here unless it also names a core group.
VESK_ERROR GetNumDeviceIdsInCoreGroup(VESK_UINT32 coreGroupId, VESK_UINT32 nodeType,
                                      VESK_UINT32 enabledOnly, VESK_UINT32* count) {
  CallFrame call(kService, 24);
  call.Device(coreGroupId).Args({nodeType, enabledOnly}).Pointer(count);
  if (call.Begin()) return call.Result();
  if (count == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null count");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  if (sim.state.target.FindCoreGroup(coreGroupId) == nullptr) {
    return call.Finish(VESK_E_INVALID_DEVICE, "Unknown core group");
  }
  *count = nodeType == VESK_NodeType_LogicalThread
               ? static_cast<uint32_t>(
                     sim.state.target.ThreadsOfCoreGroup(coreGroupId, enabledOnly != 0).size())
               : 0;
  return call.Finish(0);
}

// Like GetDescendantIdsForType, this hands the list to WriteIds, so the count must equal the
// group's current number of threads under the same enabledOnly filter.
VESK_ERROR GetDeviceIdsInCoreGroup(VESK_UINT32 coreGroupId, VESK_UINT32 nodeType,
                                   VESK_UINT32 enabledOnly, VESK_UINT32 count, VESK_UINT32* ids) {
  CallFrame call(kService, 25);
  call.Device(coreGroupId).Args({nodeType, enabledOnly, count}).Pointer(ids);
  if (call.Begin()) return call.Result();
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  if (sim.state.target.FindCoreGroup(coreGroupId) == nullptr) {
    return call.Finish(VESK_E_INVALID_DEVICE, "Unknown core group");
  }
  std::vector<uint32_t> found;
  if (nodeType == VESK_NodeType_LogicalThread) {
    found = sim.state.target.ThreadsOfCoreGroup(coreGroupId, enabledOnly != 0);
  }
  return WriteIds(call, found, count, ids);
}

// Goes the other way, from a thread to its group. Only threads are looked up, so the id of a port
// or a domain gives the invalid-device error.
VESK_ERROR GetCoreGroupIdForDevice(VESK_UINT32 deviceId, VESK_UINT32* coreGroupId) {
  CallFrame call(kService, 26);
  call.Device(deviceId).Pointer(coreGroupId);
  if (call.Begin()) return call.Result();
  if (coreGroupId == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null core group");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const SimThread* thread = sim.state.target.FindThread(deviceId);
  if (thread == nullptr) return call.Finish(VESK_E_INVALID_DEVICE, "Unknown hardware thread");
  *coreGroupId = thread->coreGroup;
  return call.Finish(0);
}

}  // namespace

// The order is the interface: a caller reaches a function by its position. The stubs keep the gaps
// filled, so GetDeviceProperty, for example, lands at 17, the number it also passes to its
// CallFrame. Adding or dropping an entry shifts all those after it.
const Service_Device kDeviceTable = {
    VESKSIM_SLOT(GetNumTargetDomainDeviceIds),
    VESKSIM_SLOT(GetTargetDomainDeviceIds),
    VESKSIM_SLOT(GetNumDeviceIdsOfTypes),
    VESKSIM_SLOT(GetDeviceIdsOfTypes),
    VESKSIM_STUB(kService, Service_Device, reserved4, 4),
    VESKSIM_STUB(kService, Service_Device, reserved5, 5),
    VESKSIM_STUB(kService, Service_Device, reserved6, 6),
    VESKSIM_STUB(kService, Service_Device, reserved7, 7),
    VESKSIM_SLOT(GetNumDescendantIdsForType),
    VESKSIM_SLOT(GetDescendantIdsForType),
    VESKSIM_STUB(kService, Service_Device, reserved10, 10),
    VESKSIM_SLOT(GetNodeType),
    VESKSIM_STUB(kService, Service_Device, reserved12, 12),
    VESKSIM_STUB(kService, Service_Device, reserved13, 13),
    VESKSIM_STUB(kService, Service_Device, reserved14, 14),
    VESKSIM_STUB(kService, Service_Device, reserved15, 15),
    VESKSIM_STUB(kService, Service_Device, reserved16, 16),
    VESKSIM_SLOT(GetDeviceProperty),
    VESKSIM_STUB(kService, Service_Device, reserved18, 18),
    VESKSIM_STUB(kService, Service_Device, reserved19, 19),
    VESKSIM_STUB(kService, Service_Device, reserved20, 20),
    VESKSIM_STUB(kService, Service_Device, reserved21, 21),
    VESKSIM_STUB(kService, Service_Device, reserved22, 22),
    VESKSIM_STUB(kService, Service_Device, reserved23, 23),
    VESKSIM_SLOT(GetNumDeviceIdsInCoreGroup),
    VESKSIM_SLOT(GetDeviceIdsInCoreGroup),
    VESKSIM_SLOT(GetCoreGroupIdForDevice),
};

}  // namespace vesksim
