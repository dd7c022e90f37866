#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>

#include "vesk/IVESKApi.h"

namespace exdivesk::test {

// An entry object that hands out a table of the test's own and answers GetService as scripted,
// for tests of the service frame itself (refusals, a success without a table, racing fetches).
class FakeVeskApi final : public IVESKApi {
 public:
  enum class Answer { kTable, kNullTable, kRefuse };

  explicit FakeVeskApi(void* table) : table_(table) {}

  // Answers for the next GetService calls, in order; afterwards the table is handed out.
  void Script(Answer answer, std::uint32_t error = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({answer, error});
  }
  // The next GetService call waits (bounded) for a second caller to arrive before it answers.
  void HoldFirstFetchForARival() { holdForRival_ = true; }

  // The message text of every error; null stands for a library that gives none.
  void SetMessage(const char* message) {
    std::lock_guard<std::mutex> lock(mutex_);
    hasMessage_ = message != nullptr;
    message_ = message != nullptr ? message : "";
  }
  // GetLastErrorMessage throws, as no library does: drives the handlers for foreign exceptions.
  void ThrowFromMessage() { throwFromMessage_ = true; }
  // Overwrites the text the last GetLastErrorMessage returned, as the library may.
  void ScribbleOverMessage() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fill(message_.begin(), message_.end(), '#');
  }

  int GetServiceCalls() const { return getServiceCalls_.load(); }
  std::uint32_t LastServiceId() const { return lastServiceId_.load(); }
  std::uint32_t LastMessageError() const { return lastMessageError_.load(); }

  std::uint32_t GetService(std::uint32_t serviceId, void** serviceTable) override;
  std::uint32_t Connect(VESK_UINT64, VESK_UINT64, VESK_UINT64) override { return kNotUsed; }
  std::uint32_t ConnectSingleton(const char*) override { return kNotUsed; }
  std::uint32_t Disconnect() override { return kNotUsed; }
  std::uint32_t GetAPIVersion(VESK_Version*, std::uint32_t*) override { return kNotUsed; }
  std::uint32_t GetConnectionStatus(std::uint32_t*) override { return kNotUsed; }
  const char* GetLastErrorMessage(std::uint32_t error) override {
    lastMessageError_ = error;
    if (throwFromMessage_) throw std::runtime_error("foreign failure");
    std::lock_guard<std::mutex> lock(mutex_);
    return hasMessage_ ? message_.c_str() : nullptr;
  }
  std::uint32_t FinishInitialization() override { return kNotUsed; }
  std::uint32_t SetVeskApiImplementationPath(const char*) override { return kNotUsed; }

 private:
  static constexpr std::uint32_t kNotUsed = VESK_E_NOT_SUPPORTED;
  struct Scripted {
    Answer answer;
    std::uint32_t error;
  };

  void* const table_;
  std::atomic<int> getServiceCalls_{0};
  std::atomic<std::uint32_t> lastServiceId_{0};
  std::atomic<std::uint32_t> lastMessageError_{0};
  std::atomic<bool> holdForRival_{false};
  std::atomic<bool> throwFromMessage_{false};
  // Guards the script, the message and the rival wait; a leaf lock.
  std::mutex mutex_;
  std::condition_variable rivalArrived_;
  std::deque<Scripted> script_;
  bool hasMessage_ = true;
  std::string message_ = "the library's message";
};

}  // namespace exdivesk::test
