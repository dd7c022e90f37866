#include "state/TrackerReaper.h"

#include <utility>

#include "state/IStateManager.h"

namespace KOLTVESK {

TrackerReaper::~TrackerReaper() {
  Close();
}

void TrackerReaper::Retire(std::shared_ptr<IStateManager> tracker) noexcept {
  if (!tracker) return;
  {
    std::lock_guard guard(mutex_);
    if (!closed_) {
      try {
        if (!thread_.joinable()) thread_ = std::thread(&TrackerReaper::Run, this);
        retired_.push_back(std::move(tracker));
      } catch (...) {
        // No thread or no room: the share stays with this call.
      }
    }
  }
  handedOver_.notify_one();
  // Still held only when it could not be handed over: it goes here, as it would without a
  // reaper.
  tracker.reset();
}

void TrackerReaper::Close() noexcept {
  std::thread reaper;
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
    reaper.swap(thread_);
  }
  handedOver_.notify_one();
  if (reaper.joinable()) reaper.join();
}

void TrackerReaper::Run() {
  std::unique_lock guard(mutex_);
  for (;;) {
    handedOver_.wait(guard, [this] { return closed_ || !retired_.empty(); });
    if (retired_.empty()) return;  // closed, and every tracker ended
    std::vector<std::shared_ptr<IStateManager>> ending;
    ending.swap(retired_);
    guard.unlock();
    // One after another: a tracker stuck in the library holds up only those handed over after
    // it, which are told to leave and idle meanwhile.
    ending.clear();
    guard.lock();
  }
}

}  // namespace KOLTVESK
