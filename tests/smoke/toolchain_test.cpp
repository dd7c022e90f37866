#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// The Windows build needs the posix thread model; this fails to build or run without it.
TEST(Toolchain, ThreadsMutexesAndConditionsWork) {
  std::mutex mutex;
  std::condition_variable changed;
  int counter = 0;
  std::thread worker([&] {
    std::lock_guard lock(mutex);
    counter = 42;
    changed.notify_one();
  });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return counter == 42; }));
  }
  worker.join();
  EXPECT_EQ(counter, 42);
}
