// Batches of extended-register requests on the current thread, on one given thread or on every
// thread, written in terms of this object's single-request and thread-selection operations.
// Whenever a batch changes the selected thread, a guard selects the saved one again however the
// batch ends, so neither a failed request nor an exception leaves another thread selected.
#include <cstdint>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"

namespace {

constexpr uint32_t kScopeAllThreads = 0;
constexpr uint32_t kScopeGivenThread = 1;
constexpr uint32_t kScopeCurrentThread = 2;

// Selects the saved thread again when a batch ends early, by failure or by exception, once it
// is armed; the normal path reselects through Reselect, whose result counts.
class ThreadReselection {
 public:
  explicit ThreadReselection(CKOLT& target) : target_(target) {}
  ~ThreadReselection() {
    if (!armed_) {
      return;
    }
    try {
      target_.HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &saved_);
    } catch (...) {
      // The batch is failing already; its own failure is the one reported.
      KOLT_LOG_LINE("ThreadReselection::~ThreadReselection",
                    "WARNING: the saved hardware thread could not be selected again");
    }
  }
  ThreadReselection(const ThreadReselection&) = delete;
  ThreadReselection& operator=(const ThreadReselection&) = delete;

  void Arm(const kolt_s_thread_state& saved) {
    saved_ = saved;
    armed_ = true;
  }

  kolt_e_ret Reselect() {
    armed_ = false;
    return target_.HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &saved_);
  }

 private:
  CKOLT& target_;
  kolt_s_thread_state saved_{};
  bool armed_ = false;
};

}  // namespace

kolt_e_ret CKOLTDefault::ReadKUExtendedRegisters(kolt_struct_s_kuextreg* requests,
                                                 kolt_u_regval* values, uint32_t count,
                                                 kolt_s_thread_state* thread) {
  return RunFramed("CKOLTDefault::ReadKUExtendedRegisters", [&] {
    if (requests == nullptr || values == nullptr) {
      throw KOLTStdException(1);
    }
    ThreadReselection reselection(*this);
    if (thread != nullptr) {
      kolt_s_thread_state saved{};
      if (HardwareThreadCommand(KOLT_HWTHREAD_GETCURRENT, &saved) != KOLT_OK) {
        return KOLT_FAILED;
      }
      reselection.Arm(saved);
      if (HardwareThreadCommand(KOLT_HWTHREAD_SELECT, thread) != KOLT_OK) {
        return KOLT_FAILED;
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (ReadKUExtendedRegister(&requests[i], &values[i]) == KOLT_FAILED) {
        throw KOLTStdException(47, "Unable to read register");
      }
    }
    if (thread != nullptr && reselection.Reselect() != KOLT_OK) {
      return KOLT_FAILED;
    }
    return KOLT_OK;
  });
}

kolt_e_ret CKOLTDefault::WriteKUExtendedRegisters(kolt_struct_s_kuextreg* requests,
                                                  kolt_u_regval* values, uint32_t count,
                                                  kolt_s_thread_state* thread, uint32_t scope) {
  return RunFramed("CKOLTDefault::WriteKUExtendedRegisters", [&] {
    if (requests == nullptr || values == nullptr ||
        (scope == kScopeGivenThread && thread == nullptr)) {
      throw KOLTStdException(1);
    }
    const auto writeBatch = [&] {
      for (uint32_t i = 0; i < count; ++i) {
        if (WriteKUExtendedRegister(&requests[i], &values[i]) == KOLT_FAILED) {
          throw KOLTStdException(46, "Unable to write register");
        }
      }
    };

    ThreadReselection reselection(*this);
    if (scope != kScopeCurrentThread) {
      kolt_s_thread_state saved{};
      if (HardwareThreadCommand(KOLT_HWTHREAD_GETCURRENT, &saved) != KOLT_OK) {
        return KOLT_FAILED;
      }
      reselection.Arm(saved);
    }

    kolt_e_ret result = KOLT_OK;
    if (scope == kScopeAllThreads) {
      kolt_s_thread_state countRecord{};
      if (HardwareThreadCommand(KOLT_HWTHREAD_GETCOUNT, &countRecord) == KOLT_FAILED) {
        return KOLT_FAILED;
      }
      // One record per hardware thread, the count record first, linked in order.
      std::vector<kolt_s_thread_state> chain(countRecord.threadIndex);
      if (!chain.empty()) {
        chain.front() = countRecord;
        for (size_t i = 0; i < chain.size(); ++i) {
          chain[i].next = i + 1 < chain.size() ? &chain[i + 1] : nullptr;
        }
        if (HardwareThreadCommand(KOLT_HWTHREAD_GETALL, chain.data()) == KOLT_FAILED) {
          return KOLT_FAILED;
        }
      }
      for (kolt_s_thread_state& record : chain) {
        result = HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &record);
        if (result != KOLT_OK) {
          break;
        }
        writeBatch();
      }
    } else if (scope == kScopeGivenThread) {
      result = HardwareThreadCommand(KOLT_HWTHREAD_SELECT, thread);
      if (result == KOLT_OK) {
        writeBatch();
      }
    } else {
      writeBatch();
    }

    if (scope != kScopeCurrentThread && reselection.Reselect() != KOLT_OK) {
      return KOLT_FAILED;
    }
    return result;
  });
}
