// Ends state trackers on a thread of its own. Destroying a tracker joins its worker, and a
// worker may be inside a library call that does not return for a long time: whoever lets go of
// a tracker last (a status copy on the COM thread under the call gate, a reload on a library
// event thread) hands it over here instead and goes on at once.
//
// The thread is started with the first tracker handed over and runs until Close, which ends
// every tracker still held and joins it; nothing of the reaper outlives its owner.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace KOLTVESK {

class IStateManager;

class TrackerReaper {
 public:
  TrackerReaper() = default;
  // Closes (see Close).
  ~TrackerReaper();

  TrackerReaper(const TrackerReaper&) = delete;
  TrackerReaper& operator=(const TrackerReaper&) = delete;

  // Lets go of the share on the reaper's thread (the tracker is destroyed there when it was the
  // last). Once closed, or when the thread cannot be started, the share goes here, at once.
  // Never throws, so it may run where a tracker's last share goes (a deleter).
  void Retire(std::shared_ptr<IStateManager> tracker) noexcept;
  // Ends every tracker handed over so far (waiting for their workers, also for one stuck in the
  // library) and joins the thread; from then on Retire lets go in place. Must not run on the
  // reaper's thread.
  void Close() noexcept;

 private:
  void Run();

  // Guards the fields below. Nothing is destroyed while it is held.
  std::mutex mutex_;
  std::condition_variable handedOver_;  // a tracker was handed over, or the reaper closed
  std::vector<std::shared_ptr<IStateManager>> retired_;
  bool closed_ = false;
  std::thread thread_;
};

}  // namespace KOLTVESK
