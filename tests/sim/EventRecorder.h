#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/VeskSimControl.h"

// What a test saw of one delivered event (texts copied; absent texts stay absent).
struct SeenEvent {
  uint32_t kind = 0;  // 0 target, 1 message, 2 run control, 3 break state, 4 reconfiguration
  bool nullRecord = false;
  uint64_t user = 0;
  uint32_t type = 0;
  uint32_t did = 0;
  uint32_t breakpointId = 0;
  std::optional<std::string> text1;  // CurrentState / text / BreakName
  std::optional<std::string> text2;  // BreakType / CurrentBreakState
  std::vector<uint32_t> dids;
  uint64_t thread = 0;
};

// Subscribes five callbacks and records every event they receive.
class EventRecorder {
 public:
  // Subscribes all five kinds with this recorder as the user value.
  void SubscribeAll();
  void UnsubscribeAll();
  std::vector<SeenEvent> Events();
  std::vector<SeenEvent> RunControl();
  // Waits until at least n events were recorded; false after the timeout.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  void Clear();

  void Record(SeenEvent event);

 private:
  std::mutex mutex_;  // guards events_; leaf lock
  std::condition_variable added_;
  std::vector<SeenEvent> events_;
};
