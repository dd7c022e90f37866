// The call gate: the front end's only road to the target. Every operation on the target-control
// object runs through ExecuteKolt, one at a time, and a target-control failure becomes the result
// KOLT_FAILED plus the gate's last-error text.
#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/CKOLT.h"
#include "core/KOLTStdException.h"
#include "exdi/ExdiLogger.h"
#include "vesk/IVESKApi.h"
#include "vesk/VESKKOLTSorvane.h"

// The readable name of a type, as the run-time type information renders it.
inline std::string ReadableTypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return name;
}

// The gate over a target-control object of type Target. KoltHelper is the gate over the
// connection's target-control object; other instances serve tests.
template <class Target>
class BasicKoltHelper {
 public:
  BasicKoltHelper(std::shared_ptr<IVESKApi> api, std::shared_ptr<Target> target)
      : api_(std::move(api)), target_(std::move(target)) {}
  BasicKoltHelper(const BasicKoltHelper&) = delete;
  BasicKoltHelper& operator=(const BasicKoltHelper&) = delete;

  // Runs one operation of the target-control object (of Target or one of its bases) with the
  // arguments passed on unchanged; its result, or KOLT_FAILED when it threw KOLTStdException.
  // Other exceptions leave the gate, with its mutex released.
  template <class Class, class... Params, class... Args>
  kolt_e_ret ExecuteKolt(kolt_e_ret (Class::*operation)(Params...), Args&&... args) {
    static_assert(std::is_base_of_v<Class, Target>, "an operation of the target-control object");
    kolt_e_ret result = KOLT_FAILED;
    const bool tracing = ExdiLogger::GetInstance().IsEnabled(7);
    const std::string typeName = tracing ? ReadableTypeName(typeid(operation)) : std::string();
    EXDI_LOG_AS(7, "KoltHelper::ExecuteKolt") << "---> " << typeName;
    std::string failure;
    bool failed = false;
    {
      std::lock_guard guard(mutex_);
      try {
        result = (target_.get()->*operation)(std::forward<Args>(args)...);
      } catch (const KOLTStdException& exception) {
        failure = KoltErrorText(exception);
        lastError_ = failure;
        failed = true;
      }
    }
    if (failed) {
      EXDI_LOG_AS(7, "KoltHelper::ExecuteKolt") << "KOLT Exception: " << failure;
    }
    EXDI_LOG_AS(7, "KoltHelper::ExecuteKolt")
        << "<--- " << typeName << " retval = " << static_cast<int32_t>(result);
    return result;
  }

  // A copy of the text of the last KOLTStdException the gate caught; empty before the first.
  std::string GetLastErrorText() const {
    std::lock_guard guard(mutex_);
    return lastError_;
  }

 private:
  // Held for the whole of each wrapped call, and while the last error is read; second in the lock
  // order, inside the server's status mutex and outside every lock of the back end.
  mutable std::mutex mutex_;
  std::shared_ptr<IVESKApi> api_;
  std::shared_ptr<Target> target_;
  std::string lastError_;
};

// The gate of one server object: the library entry object and the target-control object built
// over it for core group 1. Nothing talks to the target here.
class KoltHelper : public BasicKoltHelper<KOLTVESK::VESKKOLTSorvane> {
 public:
  KoltHelper();

 private:
  explicit KoltHelper(std::shared_ptr<IVESKApi> api);
};

// Makes the hardware thread of this processor number the current one; false when there is none
// or the target-control object refuses.
bool SelectHardwareThread(KoltHelper& gate, uint32_t processor);
