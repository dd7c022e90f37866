// ITargetAccess over the library's service tables, called directly (not through the service
// objects of the binding): it keeps its own table cache, turns library errors into the library's
// message instead of exceptions, and asks before every library call whether a newer interrupting
// event in the thread's queue, or the end of the connection, makes the current work pointless.
//
// One thread at a time: the thread that populates the tracker first, then only its worker. It
// takes no lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/vesk/VeskApi.h"
#include "state/ITargetAccess.h"

class IVESKApi;

namespace KOLTVESK {

class BreakpointManager;

class VeskTargetAccess : public ITargetAccess {
 public:
  // The library's MSR number of EFER, read as the register "efer" instead of as an MSR.
  static constexpr std::uint32_t kEferMsr = 0xC0000080u;

  // disconnecting is set when the connection to the library ends (null: never): from then on
  // every access is interrupted, so the tracker leaves its events at once and gives back what it
  // holds while the library still takes it.
  VeskTargetAccess(std::shared_ptr<EventQueue> eventQueue, std::shared_ptr<IVESKApi> veskApi,
                   std::shared_ptr<BreakpointManager> breakpointManager,
                   std::shared_ptr<const std::atomic<bool>> disconnecting = nullptr);
  ~VeskTargetAccess() override;

  bool GetDeviceName(std::uint32_t did, std::string& name) override;
  bool GetDeviceType(std::uint32_t did, std::string& type) override;
  bool GetRunStatus(std::uint32_t did, std::uint32_t& status) override;
  bool ReadRegister(std::uint32_t did, bool use64BitNames, kolt_e_regid id,
                    std::uint64_t* value) override;
  bool ReadRegisters(std::uint32_t did, bool use64BitNames, std::span<const kolt_e_regid> ids,
                     std::uint64_t* values, bool* read) override;
  bool WriteRegister(std::uint32_t did, bool use64BitNames, kolt_e_regid id,
                     std::uint64_t value) override;
  bool ReadMemory(std::uint32_t did, const s_KOLTaddr* address, void* buffer,
                  std::uint64_t size) override;
  bool ReadMsr(std::uint32_t did, std::uint32_t msr, std::uint64_t* value) override;
  bool GetBreakpointInfo(std::uint32_t libraryBreakpointId, std::uint32_t& kind,
                         std::uint32_t& koltBreakpointId) override;
  const std::string& GetLastErrorText() const override { return lastError_; }

 private:
  class Receipt;
  class ReceiptTokens;

  // The service's table from the cache, fetched on first use; a refusal is a runtime error.
  void* GetService(std::int32_t serviceId);
  template <typename Table>
  const Table& Service(std::uint32_t serviceId) {
    return *static_cast<const Table*>(GetService(static_cast<std::int32_t>(serviceId)));
  }

  bool ReadRegisterByName(std::uint32_t did, const char* name, std::uint64_t* value);
  bool ReadDeviceProperty(std::uint32_t did, const char* property, std::string& text);
  static void ReleaseReceipt(const Service_OperationReceipt& table, VESK_RECEIPT handle);

  // Throws InterruptionException when a newer interrupting event waits or the connection ends.
  void CheckInterruption();
  std::string LibraryMessage(VESK_ERROR error) const;
  // Keeps the library's message as the last error; returns false for the caller to pass on.
  bool FailWithLibraryError(VESK_ERROR error);
  bool Fail(std::string text);

  std::shared_ptr<IVESKApi> veskApi_;
  // Not owned: the manager belongs to the target-control object, which holds the tracker list,
  // which holds this object's tracker; a share here would keep that circle alive for good. The
  // object ends its trackers before its manager goes.
  std::weak_ptr<BreakpointManager> breakpointManager_;
  std::shared_ptr<const std::atomic<bool>> disconnecting_;
  std::map<std::int32_t, void*> serviceCache_;  // never emptied: a table stays valid
  std::string lastError_;
};

}  // namespace KOLTVESK
