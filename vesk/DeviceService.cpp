#include "vesk/DeviceService.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <list>
#include <map>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/PrintToHost.h"
#include "core/ScopeTracer.h"
#include "state/EventQueue.h"
#include "state/IStateManager.h"
#include "state/StateManagerList.h"
#include "state/ThreadState.h"
#include "state/VeskTargetAccess.h"
#include "vesk/CreateInstance.h"

namespace KOLTVESK {

namespace {

constexpr const char* kReload = "KOLTVESK::DeviceService::Reload";
constexpr const char* kSetCurrentThread = "KOLTVESK::DeviceService::SetCurrentThread";

// Size of the text buffer the library writes a device property into; a text that fills it has
// no terminating NUL.
constexpr std::size_t kPropertySize = VESK_DEVICE_PROPERTY_SIZE;

constexpr KoltErrorCode kNoThreadsCode = 56;
constexpr KoltErrorCode kNotFoundCode = 34;
constexpr KoltErrorCode kNotPopulatedCode = 54;
constexpr KoltErrorCode kCoreGroupMismatchCode = 66;
constexpr KoltErrorCode kNoInterfacePortCode = 12;

// The length is bounded by the buffer, so a text that fills it completely is still read without
// running past the end.
std::string PropertyText(const char (&buffer)[kPropertySize]) {
  return std::string(buffer, strnlen(buffer, kPropertySize));
}

// A range test, which relies on COREGROUP_GPC being the lowest and COREGROUP_MEMSS the highest of
// the known groups.
bool IsKnownCoreGroup(CoreGroup group) {
  return group >= COREGROUP_GPC && group <= COREGROUP_MEMSS;
}

}  // namespace

DeviceService::DeviceService(std::shared_ptr<IVESKApi> veskApiAccess,
                             std::shared_ptr<BreakpointManager> manager,
                             std::shared_ptr<StateManagerList> trackers, CoreGroup coreGroup)
    : VESKServiceWrapper(VESK_SERVICE_DEVICE, std::move(veskApiAccess)),
      breakpointManager(std::move(manager)),
      stateManagers(std::move(trackers)),
      configuredCoreGroup(coreGroup) {}

DeviceService::~DeviceService() = default;

void DeviceService::Reload() {
  ScopeTracer trace(&KOLTLogger::Instance(), KOLT_TRACE_ALL, kReload, kReload);
  // Both maps outlive the locks below: the old trackers (one may be stuck in the library) end on
  // the tracker list's reaper when they are let go, and the new ones, on a failure or a closed
  // list, end on this thread, but only once no lock is held.
  StateManagerList::StateManagers leaving;
  StateManagerList::StateManagers built;
  std::lock_guard reloading(reloadMutex);

  {
    std::lock_guard selecting(selectionMutex);
    leaving = stateManagers->TakeStateManagers();
    MakeCurrent(kNoDevice, true);
    SetNumbering({});
  }
  // They leave the events they are processing at their next target access, as at a
  // disconnection: what they would still read belongs to the old device tree.
  InterruptTrackersForDisconnection();

  FindTargetDomain();
  const std::uint32_t domain = GetTargetDomainId();

  std::uint32_t numDevicesOfType = 0;
  CheckCall(InnerPtr()->GetNumDescendantIdsForType(domain, VESK_NodeType_LogicalThread, VESK_TRUE,
                                                   &numDevicesOfType),
            kReload,
            "InnerPtr()->GetNumDescendantIdsForType(_targetDomainId, VESK_NodeType_LogicalThread, "
            "VESK_TRUE, &numDevicesOfType)");
  if (numDevicesOfType == 0) {
    PrintToHost("WARNING: No active threads detected.");
    return;
  }
  KOLT_LOG_LINE(kReload, numDevicesOfType << " enabled threads discovered.");

  std::vector<std::uint32_t> deviceIds(numDevicesOfType);
  CheckCall(InnerPtr()->GetDescendantIdsForType(domain, VESK_NodeType_LogicalThread, VESK_TRUE,
                                                numDevicesOfType, &deviceIds[0]),
            kReload,
            "InnerPtr()->GetDescendantIdsForType(_targetDomainId, VESK_NodeType_LogicalThread, "
            "VESK_TRUE, numDevicesOfType, &deviceIds[0])");

  // The new trackers learn of a disconnection of their own, not of one before them.
  const auto disconnecting = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard fields(fieldsMutex);
    trackersDisconnecting = disconnecting;
  }
  // Built completely before the list sees any of them; each thread's number is its place in the
  // library's list.
  std::vector<std::uint32_t> numbering;
  for (const std::uint32_t deviceId : deviceIds) {
    bool propertyRead = false;
    const CoreGroup group = ThreadCoreGroup(deviceId, propertyRead);
    if (propertyRead && (!IsKnownCoreGroup(group) || group != configuredCoreGroup)) {
      KOLT_LOG_LINE(kReload, "WARNING:  Ignoring core due to \"CoreGroup\" selection property!");
      continue;
    }
    if (group != configuredCoreGroup) throw KOLTStdException(kCoreGroupMismatchCode);

    auto queue = std::make_shared<EventQueue>();
    std::shared_ptr<ITargetAccess> access = std::make_shared<VeskTargetAccess>(
        queue, SharedVeskApi(), breakpointManager, disconnecting);
    const auto threadIndex = static_cast<std::uint32_t>(numbering.size());
    numbering.push_back(deviceId);
    // Runs the tracker's first population on this thread and starts its worker.
    built[deviceId] = CreateInstance<IStateManager>(StateManagerRegistry::Instance(), deviceId,
                                                    threadIndex, access, queue);
  }

  bool installed = false;
  {
    std::lock_guard selecting(selectionMutex);
    installed = stateManagers->SetStateManagers(built);
    MakeCurrent(installed && !built.empty() ? built.begin()->first : kNoDevice, true);
    SetNumbering(installed ? std::move(numbering) : std::vector<std::uint32_t>{});
  }
  if (!installed) {
    // The target-control object is being destroyed and has closed its list: nobody would end
    // these trackers, so they end with this reload, on this thread.
    KOLT_LOG_LINE(kReload, "WARNING: The tracker list was closed during the reload.");
    return;
  }
  PrintToHost("Reload done.");
}

// Stores the first target domain; several domains only cause a warning, while none throws code 34.
void DeviceService::FindTargetDomain() {
  std::uint32_t numTargetDomains = 0;
  CheckCall(InnerPtr()->GetNumTargetDomainDeviceIds(&numTargetDomains), kReload,
            "InnerPtr()->GetNumTargetDomainDeviceIds(&numTargetDomains)");
  if (numTargetDomains == 0) {
    PrintToHost("ERROR: No target domains. " + std::to_string(numTargetDomains));
    throw KOLTStdException(kNotFoundCode, "No target domains");
  }
  if (numTargetDomains > 1) {
    KOLT_LOG_LINE(kReload, "WARNING: More than one target domain.  Defaulting to the first one.");
  }

  {
    std::lock_guard fields(fieldsMutex);
    // Cleared before the library is asked, so a failed query cannot leave the domain of an earlier
    // reload in place.
    targetDomainId = kNoDevice;
  }
  std::uint32_t domain = kNoDevice;
  // Asks for one id only, which is why a single variable is enough even when more domains exist.
  // It starts as kNoDevice, so an id the library did not write is caught below.
  CheckCall(InnerPtr()->GetTargetDomainDeviceIds(1, &domain), kReload,
            "InnerPtr()->GetTargetDomainDeviceIds(1, &_targetDomainId)");
  {
    std::lock_guard fields(fieldsMutex);
    targetDomainId = domain;
  }
  if (domain == kNoDevice) {
    PrintToHost("ERROR: Invalid Domain ID.");
    throw KOLTStdException(kNotFoundCode, "Invalid Domain ID");
  }
}

// Reports through propertyRead whether the group was read or assumed; Reload treats a mismatch
// differently in the two cases.
CoreGroup DeviceService::ThreadCoreGroup(std::uint32_t deviceId, bool& propertyRead) {
  char coreGroup[kPropertySize] = {};
  const std::uint32_t error = InnerPtr()->GetDeviceProperty(deviceId, "CoreGroup", coreGroup);
  try {
    // The check is used for its logging as well as its exception, which is caught here so that one
    // unreadable property does not end the reload by itself.
    CheckCall(error, kReload, "InnerPtr()->GetDeviceProperty(deviceId, \"CoreGroup\", coreGroup)");
  } catch (const KOLTStdException&) {
    // Already logged by the failure path; a thread without the property is a GPC thread.
    KOLT_LOG_LINE(kReload,
                  "WARNING:  Unable to determine \"CoreGroup\" property.  Assuming KU GPC core.");
    propertyRead = false;
    return COREGROUP_GPC;
  }
  propertyRead = true;
  return getCoreGroup(PropertyText(coreGroup));
}

bool DeviceService::HasNoThreads() {
  return GetThreadCount() == 0;
}

// Counts the tracker list at this moment, so it gives 0 while a reload is still building the new
// trackers.
std::uint32_t DeviceService::GetThreadCount() {
  return static_cast<std::uint32_t>(ThreadIds().size());
}

std::uint32_t DeviceService::GetCurrentThread() {
  std::lock_guard fields(fieldsMutex);
  return currentThread;
}

// Both values are read under one lock, so the generation belongs to the thread returned with it.
DeviceService::CurrentThreadSetting DeviceService::GetCurrentThreadSetting() {
  std::lock_guard fields(fieldsMutex);
  return {currentThread, currentThreadGeneration};
}

std::uint32_t DeviceService::GetStopThread() {
  std::lock_guard fields(fieldsMutex);
  return stopThread;
}

void DeviceService::TakeCurrentAsStopThread() {
  std::lock_guard fields(fieldsMutex);
  stopThread = currentThread;
}

std::uint32_t DeviceService::GetTargetDomainId() {
  std::lock_guard fields(fieldsMutex);
  return targetDomainId;
}

// Copies the list's ids into a vector so that callers can index them; the copy does not follow
// later reloads.
std::vector<std::uint32_t> DeviceService::ThreadIds() {
  std::list<std::uint32_t> ids;
  stateManagers->GetThreadIds(ids);
  return std::vector<std::uint32_t>(ids.begin(), ids.end());
}

void DeviceService::MakeCurrent(std::uint32_t did, bool alsoStopThread) {
  std::lock_guard fields(fieldsMutex);
  currentThread = did;
  if (alsoStopThread) stopThread = did;
  currentThreadIs64BitValid = false;
  ++currentThreadGeneration;
}

void DeviceService::SetNumbering(std::vector<std::uint32_t> ids) {
  std::lock_guard fields(fieldsMutex);
  threadsByNumber = std::move(ids);
}

std::uint32_t DeviceService::GetThreadIdByIndex(std::uint32_t index) {
  if (ThreadIds().empty()) throw KOLTStdException(kNoThreadsCode);
  std::lock_guard fields(fieldsMutex);
  if (index >= threadsByNumber.size()) throw KOLTStdException(kNotFoundCode);
  return threadsByNumber[index];
}

void DeviceService::SetCurrentThreadById(std::uint32_t did) {
  // Under the selection mutex, the list asked is the one the current thread will belong to.
  std::lock_guard selecting(selectionMutex);
  const std::vector<std::uint32_t> ids = ThreadIds();
  if (ids.empty()) throw KOLTStdException(kNoThreadsCode);
  if (std::find(ids.begin(), ids.end(), did) == ids.end()) throw KOLTStdException(kNotFoundCode);
  MakeCurrent(did, true);
}

std::uint32_t DeviceService::SetCurrentThread(std::uint32_t index) {
  ScopeTracer trace(&KOLTLogger::Instance(), KOLT_TRACE_ALL, kSetCurrentThread, kSetCurrentThread);
  std::lock_guard selecting(selectionMutex);
  const std::uint32_t did = GetThreadIdByIndex(index);
  MakeCurrent(did, false);
  return did;
}

bool DeviceService::IsCurrentThread64Bit() {
  return GetCurrentThreadAndWidth().is64Bit;
}

DeviceService::CurrentThreadAndWidth DeviceService::GetCurrentThreadAndWidth() {
  CurrentThreadAndWidth current;
  {
    std::lock_guard fields(fieldsMutex);
    current.setting = {currentThread, currentThreadGeneration};
    current.is64Bit = currentThreadIs64Bit;
    if (currentThreadIs64BitValid) return current;
  }
  if (current.setting.did == kNoDevice) throw KOLTStdException(kNoThreadsCode);

  ThreadState state;
  stateManagers->GetThreadState(current.setting.did, false, &state);
  if (!state.populated) throw KOLTStdException(kNotPopulatedCode);
  current.is64Bit = state.is64Bit;
  {
    std::lock_guard fields(fieldsMutex);
    // Cached only while the thread asked is still the current one.
    if (currentThreadGeneration == current.setting.generation) {
      currentThreadIs64Bit = state.is64Bit;
      currentThreadIs64BitValid = true;
    }
  }
  return current;
}

void DeviceService::GetCoreGroupIdForDevice(const std::uint32_t& did, std::uint32_t* coreGroup) {
  CheckCall(InnerPtr()->GetCoreGroupIdForDevice(did, coreGroup),
            "KOLTVESK::DeviceService::GetCoreGroupIdForDevice",
            "InnerPtr()->GetCoreGroupIdForDevice(deviceId, coreGroupId)");
}

// Asks for the count, then for the ids. A group without enabled threads returns false and leaves
// the caller's vector as it was, so the result must be tested before the vector is used.
bool DeviceService::GetCoreGroupThreads(const std::uint32_t& coreGroup,
                                        std::vector<std::uint32_t>& threads) {
  constexpr const char* kMethod = "KOLTVESK::DeviceService::GetCoreGroupThreads";
  std::uint32_t numDevices = 0;
  CheckCall(InnerPtr()->GetNumDeviceIdsInCoreGroup(coreGroup, VESK_NodeType_LogicalThread,
                                                   VESK_TRUE, &numDevices),
            kMethod,
            "InnerPtr()->GetNumDeviceIdsInCoreGroup(coreGroupId, VESK_NodeType_LogicalThread, "
            "VESK_TRUE, &numDevices)");
  if (numDevices == 0) return false;
  threads.resize(numDevices);
  CheckCall(InnerPtr()->GetDeviceIdsInCoreGroup(coreGroup, VESK_NodeType_LogicalThread, VESK_TRUE,
                                                numDevices, threads.data()),
            kMethod,
            "InnerPtr()->GetDeviceIdsInCoreGroup(coreGroupId, VESK_NodeType_LogicalThread, "
            "VESK_TRUE, numDevices, cgThreadsList.data())");
  return true;
}

std::uint32_t DeviceService::GetNodeType(const std::uint32_t& did) {
  std::uint32_t type = 0;
  CheckCall(InnerPtr()->GetNodeType(did, &type), "KOLTVESK::DeviceService::GetNodeType",
            "InnerPtr()->GetNodeType(deviceId, &type)");
  return type;
}

// Sets the flag shared with the target accesses of the latest trackers. The pointer is empty until
// a reload has found threads, hence the test.
void DeviceService::InterruptTrackersForDisconnection() {
  std::lock_guard fields(fieldsMutex);
  if (trackersDisconnecting) *trackersDisconnecting = true;
}

void DeviceService::BroadcastEvent(const TargetEvent& event) {
  stateManagers->BroadcastEvent(event);
}

bool DeviceService::SignalEvent(std::uint32_t did, const TargetEvent& event) {
  return stateManagers->SignalEvent(did, event);
}

// Lists the ports of the current target domain with their names. It needs a domain from an earlier
// reload, and it clears the output first, so nothing of an earlier list survives a failure.
void DeviceService::GetIntefacePortDevices(InterfacePorts& out) {
  constexpr const char* kMethod = "KOLTVESK::DeviceService::GetIntefacePortDevices";
  out.clear();
  const std::uint32_t domain = GetTargetDomainId();
  if (domain == kNoDevice) {
    PrintToHost("ERROR: Invalid Domain ID.");
    throw KOLTStdException(kNotFoundCode, "Invalid Domain ID");
  }

  // Holds one node type. The second library call passes the count 1 as a literal, so adding a type
  // here means changing that call too.
  static const std::uint32_t port_types[] = {VESK_NodeType_InterfacePort};
  std::uint32_t numberOfPorts = 0;
  CheckCall(
      InnerPtr()->GetNumDeviceIdsOfTypes(domain, std::size(port_types), port_types, &numberOfPorts),
      kMethod,
      "InnerPtr()->GetNumDeviceIdsOfTypes(targetDomainId, "
      "std::extent<decltype(port_types)>::value, port_types, &numberOfPorts)");
  if (numberOfPorts == 0) {
    PrintToHost("WARNING: No active Interface port found.");
    throw KOLTStdException(kNoInterfacePortCode, "Failed to enumerate InterfacePort's");
  }
  std::vector<std::uint32_t> interfacePorts(numberOfPorts);
  CheckCall(
      InnerPtr()->GetDeviceIdsOfTypes(domain, 1, port_types, numberOfPorts, interfacePorts.data()),
      kMethod,
      "InnerPtr()->GetDeviceIdsOfTypes(targetDomainId, 1, port_types, numberOfPorts, "
      "interfacePorts.data())");

  for (const std::uint32_t portId : interfacePorts) {
    char name[kPropertySize] = {};
    // A port whose name cannot be read is left out without a word.
    if (InnerPtr()->GetDeviceProperty(portId, "Name", name) == 0) {
      out.emplace_back(portId, PropertyText(name));
    }
  }
}

// Reads the ports afresh on each call and compares names exactly; the first match wins. False
// means that ports exist but none has this name, and the id is then left unchanged. With no port
// at all, the listing's exception passes out instead.
bool DeviceService::FindInterfacePortDevice(const std::string& name, std::uint32_t* id) {
  InterfacePorts ports;
  GetIntefacePortDevices(ports);
  for (const auto& [portId, portName] : ports) {
    if (portName == name) {
      *id = portId;
      return true;
    }
  }
  return false;
}

}  // namespace KOLTVESK
