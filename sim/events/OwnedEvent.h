#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vesksim {

enum class EventKind : uint32_t {
  Target = 0,
  Message = 1,
  RunControl = 2,
  BreakStateChange = 3,
  Reconfiguration = 4,
  Action = 5,  // not an event: a step the dispatcher runs in order between events
};
inline constexpr size_t kEventKinds = 5;

// Signalled when an event has been handed to every subscriber.
class Completion {
 public:
  void Signal() {
    std::lock_guard lock(mutex_);
    done_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
  }

 private:
  std::mutex mutex_;  // guards done_; leaf lock
  std::condition_variable cv_;
  bool done_ = false;
};

// One queued event with its own copies of every text; the record handed to a callback points
// into it. Absent texts are delivered as null pointers.
struct OwnedEvent {
  EventKind kind = EventKind::Message;
  uint32_t type = 0;
  uint32_t deviceId = 0;  // run control: DID; target: debugportId; reconfiguration: changed flag
  uint32_t breakpointId = 0;
  std::optional<std::string> text1;           // CurrentState / message / BreakName / BreakName
  std::optional<std::string> text2;           // BreakType / CurrentBreakState
  std::optional<std::string> text3;           // BreakSubtype
  std::optional<std::string> text4;           // details
  std::optional<std::vector<uint32_t>> dids;  // target events
  uint32_t numDids = 0;          // target events: the count as given (may differ from dids' size)
  bool nullRecord = false;       // the callback receives a null record pointer
  std::optional<uint64_t> user;  // overrides the subscriber's user value
  uint32_t routeKey = 0;         // with routing by device, events of one key keep their order
  std::function<void()> action;  // EventKind::Action
  std::shared_ptr<Completion> done;
};

}  // namespace vesksim
