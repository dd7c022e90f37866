// The trackers of the hardware threads by device id, through which the target-control object,
// its service wrappers and the device service query thread states and deliver events. The
// list's mutex guards only the map: a status copy asks the trackers of the list as it was when
// the copy began, holding shares of them instead of the mutex while each answers (which may take
// a bounded wait), so delivering an event never waits behind a status copy.
//
// Destroying a tracker joins its worker, and a worker may be stuck in a library call: a tracker
// that leaves the list ends on the list's reaper thread, wherever its last share goes (a status
// copy, a reload, a caller of TakeStateManagers), so that nobody who lets go of it waits for it,
// whatever locks they hold.
//
// The target-control object closes its list when it is destroyed: the trackers leave it and end
// there, together with those the reaper still holds, and a reload still running on a library
// thread can no longer install trackers that nobody would end.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "state/IStateManager.h"
#include "state/TrackerReaper.h"

namespace KOLTVESK {

class StateManagerList {
 public:
  using StateManagers = std::map<std::uint32_t, std::shared_ptr<IStateManager>>;
  using ThreadStates = std::map<std::uint32_t, ThreadState>;

  StateManagerList();
  // Closes the list (see Close).
  virtual ~StateManagerList();

  StateManagerList(const StateManagerList&) = delete;
  StateManagerList& operator=(const StateManagerList&) = delete;

  // Empties the list; trackers that lose their last share end on the reaper's thread.
  virtual void Clear();
  // Replaces the whole list by a copy of managers (no entry may be null); trackers that lose their
  // last share end on the reaper's thread, and so do these once they leave the list. A closed
  // list takes nothing and answers false: the caller's shares are then the trackers' last ones.
  virtual bool SetStateManagers(const StateManagers& managers);
  // Every device id, ascending; out is emptied first.
  virtual void GetThreadIds(std::list<std::uint32_t>& out);
  // A state of every thread of the list as it was at the call, each filled by its own tracker;
  // out then holds exactly those (a map kept from an earlier call is refilled in place). A
  // tracker that leaves the list meanwhile still answers; when this copy held its last share, it
  // ends on the reaper's thread, not the caller's.
  virtual void GetThreadStates(bool clearChanged, ThreadStates& out);
  // The lookups below answer false (not found) for an unknown device id and leave out untouched.
  // GetThreadState holds a share of the tracker, not the mutex, while the tracker answers.
  virtual bool GetThreadState(std::uint32_t did, bool clearChanged, ThreadState* out);
  virtual bool IsHalted(std::uint32_t did, bool* out);
  virtual bool IsRunning(std::uint32_t did, bool* out);
  // False for an empty list, else whether every tracker answers accessible (ascending, stopping
  // at the first that does not).
  virtual bool AllAccessible();
  // Whether every tracker answers accessible within the bound: a tracker busy with an event
  // answers once it is done with it. False at once for an empty list.
  bool WaitUntilAllAccessible(std::chrono::milliseconds bound);
  // False for an empty list, else whether every tracker answers halted; a tracker that is busy
  // with an event does not (ascending, stopping at the first that does not).
  virtual bool AllHalted();
  virtual bool SignalEvent(std::uint32_t did, const TargetEvent& event);
  // Delivers the event to every tracker in ascending device-id order.
  virtual void BroadcastEvent(const TargetEvent& event);
  // Whether any tracker is in the middle of its events; never waits for one.
  virtual bool AnyProcessingEvent();

  // Takes every tracker out of the list and hands the list's shares to the caller, who decides
  // when to let them go (a reload, once it holds no lock that a debugger call or an event
  // needs); the last of them to go still ends its tracker on the reaper's thread.
  virtual StateManagers TakeStateManagers();
  // Takes every tracker out for good and ends them here, after the mutex is released, together
  // with every tracker the reaper still holds (waiting for a worker stuck in the library); from
  // now on the list stays empty and a tracker whose last share goes ends where it goes.
  void Close();

 private:
  // Whether the list has trackers and every one answers the question, asked under the mutex.
  bool EveryTracker(bool (IStateManager::*question)());

  using Shares = std::vector<std::pair<std::uint32_t, std::shared_ptr<IStateManager>>>;
  // Shares of every tracker, ascending by device id, taken under the mutex.
  Shares ShareStateManagers();
  // A share of one tracker; null for an unknown device id.
  std::shared_ptr<IStateManager> ShareStateManager(std::uint32_t did);

  // The list's own share of a tracker: when the last copy of it goes, the tracker is handed to
  // the reaper.
  std::shared_ptr<IStateManager> ShareEndingOnTheReaper(std::shared_ptr<IStateManager> tracker);

  // Shared with the deleters of the list's shares, which may outlive the list.
  const std::shared_ptr<TrackerReaper> _reaper;
  // Guards _stateManagers. Outermost of the tracking locks: held across the calls into trackers
  // that never wait (the predicates, and pushing an event: their signal, start, state and queue
  // locks come after it), never across a status copy's waits; no tracker ever takes it.
  std::mutex _mutex;
  StateManagers _stateManagers;
  bool _closed = false;  // guarded by _mutex
};

}  // namespace KOLTVESK
