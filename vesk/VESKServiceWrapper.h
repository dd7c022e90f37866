#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "core/KOLTStdException.h"
#include "vesk/IVESKApi.h"
#include "vesk/QualifiedTypeName.h"
#include "vesk/VESKCallFailure.h"

namespace KOLTVESK {

// Base of every library-service class: the service id, the service's function table (fetched on
// first use and then kept), and the shared entry object through which both are reached.
template <typename TTable, typename TService>
class VESKServiceWrapper {
 public:
  virtual ~VESKServiceWrapper() = default;

  VESKServiceWrapper(const VESKServiceWrapper&) = delete;
  VESKServiceWrapper& operator=(const VESKServiceWrapper&) = delete;

 protected:
  VESKServiceWrapper(std::uint32_t serviceId, std::shared_ptr<IVESKApi> veskApiAccess)
      : _serviceid(serviceId), _veskApiAccess(std::move(veskApiAccess)) {}

  // The service's table, fetched on the first call. A refusal throws and leaves the table to be
  // fetched again by the next call; so does a success that hands out no table, which would
  // otherwise be called through.
  TTable* InnerPtr() const {
    TTable* table = _serviceptr.load(std::memory_order_acquire);
    if (table != nullptr) return table;
    return FetchTable();
  }

  // The failure path for a call of this service that answered anything but 0.
  void CheckCall(std::uint32_t error, std::string_view method, std::string_view callText,
                 std::source_location where = std::source_location::current()) const {
    if (error != 0) ThrowVESKCallFailed(*_veskApiAccess, error, method, callText, where);
  }

  std::uint32_t ServiceId() const { return _serviceid; }
  IVESKApi& VeskApi() const { return *_veskApiAccess; }
  const std::shared_ptr<IVESKApi>& SharedVeskApi() const { return _veskApiAccess; }

 private:
  static std::string InnerPtrName() {
    std::string name = "KOLTVESK::VESKServiceWrapper<";
    name += VeskTypeNames::QualifiedTypeName<TTable>();
    name += ", ";
    name += VeskTypeNames::QualifiedTypeName<TService>();
    name += ">::InnerPtr";
    return name;
  }

  TTable* FetchTable() const {
    static constexpr std::string_view kCallText =
        "_veskApiAccess->GetService(_serviceid, (void**)(&_serviceptr))";
    std::uint32_t error = 0;
    {
      // Two threads may reach the first fetch at once (the Device table during connection).
      std::lock_guard<std::mutex> lock(_fetchMutex);
      TTable* table = _serviceptr.load(std::memory_order_acquire);
      if (table != nullptr) return table;
      void* fetched = nullptr;
      error = _veskApiAccess->GetService(_serviceid, &fetched);
      if (error == 0 && fetched != nullptr) {
        table = static_cast<TTable*>(fetched);
        _serviceptr.store(table, std::memory_order_release);
        return table;
      }
    }
    // The failure path runs outside the lock; the next call tries again.
    if (error != 0) ThrowVESKCallFailed(*_veskApiAccess, error, InnerPtrName(), kCallText);
    ThrowVESKNullServiceTable(_serviceid, InnerPtrName(), kCallText);
  }

  // Null until the first successful fetch; then the library's table for the object's life.
  mutable std::atomic<TTable*> _serviceptr{nullptr};
  std::uint32_t _serviceid;
  std::shared_ptr<IVESKApi> _veskApiAccess;
  // Guards the first fetch of _serviceptr; a leaf lock, held only around IVESKApi::GetService.
  mutable std::mutex _fetchMutex;
};

}  // namespace KOLTVESK
