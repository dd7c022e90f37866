// A step of a test that must end within a bound: one that does not ends the test program with a
// failure, instead of holding up the whole run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace exdi_test {

// Ends the test program with a failure when a step that must end does not within its bound.
class HangGuard {
 public:
  HangGuard(const char* step, std::chrono::seconds bound)
      : watcher_([this, step, bound] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, bound, [this] { return done_; })) {
            // The test framework's assertions belong to the test's thread.
            std::fprintf(stderr, "FAILED: %s did not end\n", step);
            std::fflush(stderr);
            std::_Exit(3);
          }
        }) {}
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
  ~HangGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    watcher_.join();
  }

 private:
  // Guards done_; a leaf lock.
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace exdi_test
