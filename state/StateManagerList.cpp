#include "state/StateManagerList.h"

#include <thread>
#include <tuple>
#include <utility>

namespace KOLTVESK {

namespace {

// Deletes nothing itself: the tracker's last share of the list goes to the reaper.
struct HandToReaper {
  std::shared_ptr<TrackerReaper> reaper;
  std::shared_ptr<IStateManager> tracker;
  void operator()(IStateManager* /*shared*/) noexcept { reaper->Retire(std::move(tracker)); }
};

}  // namespace

StateManagerList::StateManagerList() : _reaper(std::make_shared<TrackerReaper>()) {}

StateManagerList::~StateManagerList() {
  Close();
}

std::shared_ptr<IStateManager> StateManagerList::ShareEndingOnTheReaper(
    std::shared_ptr<IStateManager> tracker) {
  IStateManager* const shared = tracker.get();
  return std::shared_ptr<IStateManager>(shared, HandToReaper{_reaper, std::move(tracker)});
}

void StateManagerList::Clear() {
  // The taken shares go when this local does, after the mutex was released.
  StateManagers leaving = TakeStateManagers();
}

bool StateManagerList::SetStateManagers(const StateManagers& managers) {
  if (&managers == &_stateManagers) {
    return true;
  }
  StateManagers replacement;
  for (const auto& [did, manager] : managers) {
    replacement.emplace_hint(replacement.end(), did, ShareEndingOnTheReaper(manager));
  }
  {
    std::lock_guard guard(_mutex);
    if (_closed) {
      return false;
    }
    _stateManagers.swap(replacement);
  }
  // replacement now holds the previous trackers' shares; they are let go here, outside the
  // mutex.
  return true;
}

void StateManagerList::Close() {
  StateManagers leaving;
  {
    std::lock_guard guard(_mutex);
    _closed = true;
    leaving.swap(_stateManagers);
  }
  // The reaper first, so that the shares let go below end their trackers here.
  _reaper->Close();
}

StateManagerList::StateManagers StateManagerList::TakeStateManagers() {
  StateManagers taken;
  std::lock_guard guard(_mutex);
  taken.swap(_stateManagers);
  return taken;
}

void StateManagerList::GetThreadIds(std::list<std::uint32_t>& out) {
  std::lock_guard guard(_mutex);
  out.clear();
  for (const auto& [did, manager] : _stateManagers) {
    out.push_back(did);
  }
}

StateManagerList::Shares StateManagerList::ShareStateManagers() {
  Shares shares;
  std::lock_guard guard(_mutex);
  shares.reserve(_stateManagers.size());
  for (const auto& [did, manager] : _stateManagers) shares.emplace_back(did, manager);
  return shares;
}

std::shared_ptr<IStateManager> StateManagerList::ShareStateManager(std::uint32_t did) {
  std::lock_guard guard(_mutex);
  const auto found = _stateManagers.find(did);
  return found != _stateManagers.end() ? found->second : nullptr;
}

void StateManagerList::GetThreadStates(bool clearChanged, ThreadStates& out) {
  // The trackers answer without the mutex: each may wait for its worker, and event delivery
  // needs the mutex meanwhile.
  const Shares trackers = ShareStateManagers();
  // Both ascend by device id. Entries of threads still listed are filled anew in place, so a
  // caller that keeps its map makes and drops entries only when the list changed.
  auto entry = out.begin();
  for (const auto& [did, manager] : trackers) {
    while (entry != out.end() && entry->first < did) entry = out.erase(entry);
    if (entry == out.end() || entry->first != did) {
      entry = out.emplace_hint(entry, std::piecewise_construct, std::forward_as_tuple(did),
                               std::forward_as_tuple());
    }
    manager->GetThreadState(clearChanged, &entry->second);
    ++entry;
  }
  out.erase(entry, out.end());
}

bool StateManagerList::GetThreadState(std::uint32_t did, bool clearChanged, ThreadState* out) {
  const std::shared_ptr<IStateManager> manager = ShareStateManager(did);
  if (!manager) return false;
  manager->GetThreadState(clearChanged, out);
  return true;
}

bool StateManagerList::IsHalted(std::uint32_t did, bool* out) {
  std::lock_guard guard(_mutex);
  const auto found = _stateManagers.find(did);
  if (found == _stateManagers.end()) {
    return false;
  }
  *out = found->second->IsHalted();
  return true;
}

bool StateManagerList::IsRunning(std::uint32_t did, bool* out) {
  std::lock_guard guard(_mutex);
  const auto found = _stateManagers.find(did);
  if (found == _stateManagers.end()) {
    return false;
  }
  *out = found->second->IsRunning();
  return true;
}

bool StateManagerList::AllAccessible() {
  return EveryTracker(&IStateManager::IsAccessible);
}

bool StateManagerList::WaitUntilAllAccessible(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!AllAccessible()) {
    {
      std::lock_guard guard(_mutex);
      if (_stateManagers.empty()) return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The predicates never wait, and a tracker announces no end of its events: asked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool StateManagerList::AllHalted() {
  return EveryTracker(&IStateManager::IsHalted);
}

bool StateManagerList::EveryTracker(bool (IStateManager::*question)()) {
  std::lock_guard guard(_mutex);
  if (_stateManagers.empty()) {
    return false;
  }
  for (const auto& [did, manager] : _stateManagers) {
    if (!((*manager).*question)()) {
      return false;
    }
  }
  return true;
}

bool StateManagerList::SignalEvent(std::uint32_t did, const TargetEvent& event) {
  std::lock_guard guard(_mutex);
  const auto found = _stateManagers.find(did);
  if (found == _stateManagers.end()) {
    return false;
  }
  found->second->SignalNewEvent(event);
  return true;
}

void StateManagerList::BroadcastEvent(const TargetEvent& event) {
  std::lock_guard guard(_mutex);
  for (const auto& [did, manager] : _stateManagers) {
    manager->SignalNewEvent(event);
  }
}

bool StateManagerList::AnyProcessingEvent() {
  std::lock_guard guard(_mutex);
  for (const auto& [did, manager] : _stateManagers) {
    if (manager->IsProcessingEvent()) {
      return true;
    }
  }
  return false;
}

}  // namespace KOLTVESK
