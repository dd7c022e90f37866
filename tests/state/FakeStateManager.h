// A state tracker that answers from fixed values and records what it was asked, for the tests
// of the list and of the halted-thread requirement.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "state/IStateManager.h"

namespace KOLTVESK {

// The calls of several fakes in the order they were made, e.g. "3:halted".
class CallLog {
 public:
  void Add(std::string call) {
    std::lock_guard guard(_mutex);
    _calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard guard(_mutex);
    return _calls;
  }

 private:
  std::mutex _mutex;  // guards _calls; leaf
  std::vector<std::string> _calls;
};

class FakeStateManager : public IStateManager {
 public:
  explicit FakeStateManager(std::uint32_t did, CallLog* log = nullptr) : _did(did), _log(log) {}
  ~FakeStateManager() override {
    if (onDestroy) {
      onDestroy();
    }
  }

  void GetThreadState(bool clearChanged, ThreadState* out) override {
    Record(clearChanged ? "state+clear" : "state");
    if (onGetThreadState) onGetThreadState();
    out->did = _did;
    out->runState = halted ? ThreadRunState::Stopped : ThreadRunState::Running;
  }
  bool IsRunning() override {
    Record("running");
    return !halted;
  }
  bool IsHalted() override {
    Record("halted");
    return halted;
  }
  bool IsAccessible() override {
    Record("accessible");
    return accessible;
  }
  void SignalNewEvent(const TargetEvent& event) override {
    Record("signal" + std::to_string(static_cast<std::uint32_t>(event.kind)));
    ++signalled;
  }

  std::atomic<bool> halted{true};
  std::atomic<bool> accessible{true};
  std::atomic<int> signalled{0};
  std::function<void()> onDestroy;         // runs on the destroying thread
  std::function<void()> onGetThreadState;  // runs inside each state copy, on the reader's thread

 private:
  void Record(const std::string& what) {
    if (_log != nullptr) {
      _log->Add(std::to_string(_did) + ":" + what);
    }
  }

  const std::uint32_t _did;
  CallLog* const _log;
};

}  // namespace KOLTVESK
