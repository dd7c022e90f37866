/*
 * Finds devices by scanning the model's lists in order and decides whether a thread can be
 * accessed. The Find methods return pointers into the vectors, so adding or removing elements can
 * invalidate them.
 */
#include "sim/model/TargetModel.h"

namespace vesksim {

SimThread* TargetModel::FindThread(uint32_t id) {
  for (auto& thread : threads) {
    if (thread.id == id) return &thread;
  }
  return nullptr;
}

SimCoreGroup* TargetModel::FindCoreGroup(uint32_t id) {
  for (auto& group : coreGroups) {
    if (group.id == id) return &group;
  }
  return nullptr;
}

SimPort* TargetModel::FindPort(uint32_t id) {
  for (auto& port : ports) {
    if (port.id == id) return &port;
  }
  return nullptr;
}

SimDomain* TargetModel::FindDomain(uint32_t id) {
  for (auto& domain : domains) {
    if (domain.id == id) return &domain;
  }
  return nullptr;
}

// Tries the device kinds in a fixed order, so an id used by two kinds resolves to the thread first
// and the domain last.
std::map<std::string, std::string>* TargetModel::Properties(uint32_t id) {
  if (auto* thread = FindThread(id)) return &thread->properties;
  if (auto* group = FindCoreGroup(id)) return &group->properties;
  if (auto* port = FindPort(id)) return &port->properties;
  if (auto* domain = FindDomain(id)) return &domain->properties;
  return nullptr;
}

// An unknown domain gives an empty list, not an error.
std::vector<uint32_t> TargetModel::ThreadsOfDomain(uint32_t domain, bool enabledOnly) const {
  std::vector<uint32_t> ids;
  for (const auto& thread : threads) {
    if (thread.domain == domain && (thread.enabled || !enabledOnly)) ids.push_back(thread.id);
  }
  return ids;
}

std::vector<uint32_t> TargetModel::ThreadsOfCoreGroup(uint32_t coreGroup, bool enabledOnly) const {
  std::vector<uint32_t> ids;
  for (const auto& thread : threads) {
    if (thread.coreGroup == coreGroup && (thread.enabled || !enabledOnly)) {
      ids.push_back(thread.id);
    }
  }
  return ids;
}

VESK_ERROR CheckHaltedThread(TargetModel& target, uint32_t did, SimThread** thread) {
  SimThread* found = target.FindThread(did);
  if (found == nullptr) return VESK_E_INVALID_DEVICE;
  // Tested before the halted flag, so a running thread in a reset answers invalid state, not
  // running. The output pointer is untouched on failure.
  if (found->notResponding || target.poweredOff) return VESK_E_INVALID_STATE;
  if (!found->halted) return VESK_E_DEVICE_RUNNING;
  *thread = found;
  return 0;
}

}  // namespace vesksim
