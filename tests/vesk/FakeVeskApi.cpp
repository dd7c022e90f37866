#include "tests/vesk/FakeVeskApi.h"

#include <chrono>

namespace exdivesk::test {

std::uint32_t FakeVeskApi::GetService(std::uint32_t serviceId, void** serviceTable) {
  const int call = ++getServiceCalls_;
  lastServiceId_ = serviceId;
  std::unique_lock<std::mutex> lock(mutex_);
  if (holdForRival_) {
    if (call == 1) {
      // A second fetch can only arrive here if nothing keeps it out; give it the time to.
      rivalArrived_.wait_for(lock, std::chrono::milliseconds(200),
                             [this] { return getServiceCalls_.load() > 1; });
    } else {
      rivalArrived_.notify_all();
    }
  }
  Scripted next{Answer::kTable, 0};
  if (!script_.empty()) {
    next = script_.front();
    script_.pop_front();
  }
  switch (next.answer) {
    case Answer::kRefuse:
      return next.error;  // leaves *serviceTable untouched
    case Answer::kNullTable:
      *serviceTable = nullptr;
      return 0;
    case Answer::kTable:
      break;
  }
  *serviceTable = table_;
  return 0;
}

}  // namespace exdivesk::test
