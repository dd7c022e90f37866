// Control: building the device tree.
#include <sstream>
#include <string>

#include "sim/VeskSimControl.h"
#include "sim/frame/Simulator.h"
#include "sim/model/DefaultTarget.h"

using vesksim::Simulator;

namespace {

// Runs a change on the target model under stateMutex. The change finishes before Modify returns,
// so the lambdas below may capture pointers and references to the caller's arguments.
template <typename Change>
void Modify(Change change) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  change(sim.state.target);
}

}  // namespace

extern "C" {

void VeskSim_ClearTopology(void) {
  Modify([](vesksim::TargetModel& target) {
    target.domains.clear();
    target.coreGroups.clear();
    target.threads.clear();
    target.ports.clear();
    // Breakpoints and condition states refer to threads by id, so they go together with the
    // threads; otherwise a new thread that reuses an id would inherit them. Memory and I/O
    // contents are not touched here.
    target.breakpoints.clear();
    target.conditionStates.clear();
  });
}

void VeskSim_AddTargetDomain(VESK_UINT32 id) {
  Modify([id](vesksim::TargetModel& target) {
    vesksim::SimDomain domain;
    domain.id = id;
    // Appended without a check for an existing id, as in the other Add functions; the caller keeps
    // ids distinct.
    target.domains.push_back(domain);
  });
}

void VeskSim_AddCoreGroup(VESK_UINT32 id, VESK_UINT32 domain) {
  Modify([=](vesksim::TargetModel& target) {
    vesksim::SimCoreGroup group;
    group.id = id;
    group.domain = domain;
    target.coreGroups.push_back(group);
  });
}

// Builds the thread completely before it joins the model, so no other thread can see it half set
// up.
void VeskSim_AddThread(VESK_UINT32 id, VESK_UINT32 domain, VESK_UINT32 coreGroup,
                       const char* coreGroupText, const char* name, const char* deviceType,
                       VESK_UINT32 enabled) {
  vesksim::SimThread thread;
  thread.id = id;
  thread.domain = domain;
  thread.coreGroup = coreGroup;
  thread.enabled = enabled != 0;
  // A null text leaves the property out altogether, which differs from storing an empty one.
  if (coreGroupText) thread.properties["CoreGroup"] = coreGroupText;
  if (name) thread.properties["Name"] = name;
  if (deviceType) thread.properties["DeviceType"] = deviceType;
  // Called once the ids, the enabled flag and the properties are in place.
  vesksim::InitializeThread(thread);
  Modify([&](vesksim::TargetModel& target) { target.threads.push_back(std::move(thread)); });
}

void VeskSim_AddInterfacePort(VESK_UINT32 id, VESK_UINT32 domain, const char* name,
                              VESK_UINT32 dmaCapable) {
  Modify([=](vesksim::TargetModel& target) {
    vesksim::SimPort port;
    port.id = id;
    port.domain = domain;
    port.dmaCapable = dmaCapable != 0;
    if (name) port.properties["Name"] = name;
    target.ports.push_back(port);
  });
}

// A null value erases the property, while an empty text is stored. Unknown device ids are ignored.
void VeskSim_SetDeviceProperty(VESK_UINT32 id, const char* name, const char* value) {
  if (name == nullptr) return;
  Modify([=](vesksim::TargetModel& target) {
    auto* properties = target.Properties(id);
    if (properties == nullptr) return;
    if (value) {
      (*properties)[name] = value;
    } else {
      properties->erase(name);
    }
  });
}

void VeskSim_SetThreadEnabled(VESK_UINT32 id, VESK_UINT32 enabled) {
  Modify([=](vesksim::TargetModel& target) {
    if (auto* thread = target.FindThread(id)) thread->enabled = enabled != 0;
  });
}

// Replaces the whole list of the domain; null or empty names clear it. The text is split before
// the lock is taken.
void VeskSim_SetBreakConditions(VESK_UINT32 domain, const char* names) {
  std::vector<std::string> list;
  if (names && *names) {
    std::stringstream stream(names);
    // Splits at each bar: "A|B" gives A and B, and "A||B" gives an empty name in the middle. A bar
    // at the very end adds no further entry.
    for (std::string name; std::getline(stream, name, '|');) list.push_back(name);
  }
  Modify([&](vesksim::TargetModel& target) {
    if (auto* found = target.FindDomain(domain)) found->breakConditions = list;
  });
}

VESK_UINT32 VeskSim_GetBreakConditionState(VESK_UINT32 thread, const char* name) {
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  auto found = sim.state.target.conditionStates.find({thread, name ? name : ""});
  // A condition with no entry for this thread reads as disabled, so an unknown thread or name is
  // not reported as an error.
  return found == sim.state.target.conditionStates.end() ? VESK_HOOK_DISABLED : found->second;
}

}  // extern "C"
