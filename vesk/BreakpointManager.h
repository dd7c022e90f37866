// The code and data breakpoints the target-control object has set on the target, each known by
// one KOLT breakpoint id and made of one library breakpoint per hardware thread it lives on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/CKOLT.h"
#include "platform/vesk/VeskApi.h"

namespace KOLTVESK {

class BreakpointService;
class MemoryService;
class StateManagerList;

// Device id to the library id of the breakpoint made on that device.
using DeviceBreakpointMap = std::unordered_map<std::uint32_t, std::uint32_t>;

class BreakpointManager {
 public:
  // The id SetBreakpoint reports until a breakpoint exists, and GetKoltBreakpointId's "none".
  static constexpr std::uint32_t kNoBreakpointId = 0xFFFFFFFF;

  BreakpointManager(std::shared_ptr<MemoryService> memory,
                    std::shared_ptr<BreakpointService> breakpoints,
                    std::shared_ptr<StateManagerList> stateManagers);
  virtual ~BreakpointManager();

  BreakpointManager(const BreakpointManager&) = delete;
  BreakpointManager& operator=(const BreakpointManager&) = delete;

  // A copy of the entry of a KOLT id; an unknown id throws code 57.
  virtual DeviceBreakpointMap GetDeviceBreakpoints(std::uint32_t koltId) const;

  // Sets the described breakpoint: a software code breakpoint on the given device only, a
  // hardware one (data, or code with the hardware flag) on every hardware thread. koltId is
  // 0xFFFFFFFF until the breakpoint exists. Failures throw code 43 (62 for a hardware
  // breakpoint at a physical address) after the library breakpoints already made are removed;
  // a failed conversion of a segment:offset address passes out as the memory service raised it.
  void SetBreakpoint(std::uint32_t did, const kolt_s_bpdesc* description, std::uint32_t* koltId,
                     kolt_s_bpinfo* info);

  // Removes every library breakpoint of the id. An unknown id is a message to the host. When a
  // removal fails, the pairs already removed are forgotten (the entry goes once it is empty) and
  // the failure passes out, so that a retry removes the rest.
  void DeleteBreakpoint(std::uint32_t koltId);

  // The KOLT id whose entry holds the library id (the lowest such KOLT id), or 0xFFFFFFFF.
  // Safe to call from any thread; it takes only the manager's leaf lock.
  std::uint32_t GetKoltBreakpointId(std::uint32_t libraryId) const;

  // The library record for a description, without the per-creation fields (id, device, slot).
  void TranslateToVeskBreakpoint(std::uint32_t did, const kolt_s_bpdesc* description,
                                 VESK_Breakpoint* record) const;
  // The library address of a code breakpoint; segment:offset addresses are converted to linear
  // ones on the device. A physical address is accepted for software breakpoints only.
  void GetBreakpointAddress(std::uint32_t did, std::uint32_t kind, std::uint64_t offset,
                            std::uint16_t segment, bool software, VESK_Address* address) const;
  // The library breakpoint type of a description.
  void GetBreakpointType(const kolt_s_bpdesc* description, bool hardware,
                         std::uint32_t* type) const;

 private:
  using CreatedBreakpoints = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

  void SetHardwareBreakpoint(VESK_Breakpoint& record, std::uint64_t address,
                             DeviceBreakpointMap& created, std::uint32_t* koltId,
                             kolt_s_bpinfo* info);
  void SetSoftwareBreakpoint(std::uint32_t did, VESK_Breakpoint& record, std::uint64_t address,
                             DeviceBreakpointMap& created, std::uint32_t* koltId);
  // Creates one library breakpoint on the device from the prepared record.
  void CreateOn(std::uint32_t did, VESK_Breakpoint& record);
  // Removes what a failed hardware creation had made; every removal is attempted.
  void RollBack(const CreatedBreakpoints& created) noexcept;
  // Drops the removed pairs from the id's entry and the entry once it is empty.
  void Forget(std::uint32_t koltId, const CreatedBreakpoints& removed);

  std::shared_ptr<MemoryService> memory_;
  std::shared_ptr<BreakpointService> breakpoints_;
  std::shared_ptr<StateManagerList> stateManagers_;

  // Guards breakpointMap_. Leaf lock: trackers' workers look ids up while holding their state
  // lock, so nothing is called out of the manager while it is held.
  mutable std::mutex mapMutex_;
  std::map<std::uint32_t, DeviceBreakpointMap> breakpointMap_;
};

}  // namespace KOLTVESK
