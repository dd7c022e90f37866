#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/EnumNameTables.h"
#include "state/TargetEvent.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

class BreakpointManager;
class StateManagerList;

// Library service 4: the target's device tree. Finds the target domain and its hardware threads,
// builds one state tracker per thread of the configured core group, keeps the current thread,
// and answers the event intake's node-type and core-group questions.
//
// Reached from the COM thread and from the library's event threads at once. A change of the
// current thread and a reload's change of the tracker list are serialised by the selection
// mutex, so the current thread always belongs to the device list that the tracker list holds;
// neither ever waits for the library or for a tracker to end while holding it.
class DeviceService : public VESKServiceWrapper<Service_Device, DeviceService> {
 public:
  static constexpr std::uint32_t kNoDevice = 0xFFFFFFFFu;
  // Node type of a core group (as the run-control events name one).
  static constexpr std::uint32_t kCoreGroupNodeType = VESK_NodeType_CoreGroup;

  using InterfacePorts = std::vector<std::pair<std::uint32_t, std::string>>;

  // The current thread with the count of changes of the setting that made it current: a
  // thread made current again (A, then B, then A) reads with a newer generation.
  struct CurrentThreadSetting {
    std::uint32_t did = kNoDevice;
    std::uint64_t generation = 0;
  };

  DeviceService(std::shared_ptr<IVESKApi> veskApiAccess, std::shared_ptr<BreakpointManager> manager,
                std::shared_ptr<StateManagerList> trackers, CoreGroup coreGroup);
  ~DeviceService() override;

  // Takes every tracker out of the list and tells them to leave their events, then builds one
  // per accepted hardware thread of the first target domain; they reach the tracker list only
  // once all are built (a closed list takes none: they end with the reload). The old trackers
  // end on the list's reaper, so that one stuck in the library holds up nobody. Throws
  // KOLTStdException (or a runtime error from the tracker creation), leaving no trackers and no
  // current thread.
  virtual void Reload();
  virtual bool HasNoThreads();
  virtual std::uint32_t GetThreadCount();
  // kNoDevice when there is none.
  virtual std::uint32_t GetCurrentThread();
  CurrentThreadSetting GetCurrentThreadSetting();
  // The thread whose run state the status reports (kNoDevice when there is none): the one the
  // last reload, breakpoint hit or named break made current, or that was current when the
  // target-control object last ran, stepped or reset the target. A selection by number does not
  // move it, so that reading another thread's registers never changes the stop reported.
  std::uint32_t GetStopThread();
  // The current thread becomes the stop thread: a run, step or reset starts from it.
  void TakeCurrentAsStopThread();
  // Appends (id, "Name" property) of each interface port of the target domain whose name can be
  // read; out is emptied first. No ports: code 12.
  virtual void GetIntefacePortDevices(InterfacePorts& out);
  virtual bool FindInterfacePortDevice(const std::string& name, std::uint32_t* id);

  // The thread whose record carries this number (threadIndex: the order the library listed the
  // accepted threads in), the number the debugger selects and is told a thread by: code 56
  // without threads, 34 for a number no thread carries.
  std::uint32_t GetThreadIdByIndex(std::uint32_t index);
  // Code 56 without threads, 34 for an id that is not tracked; the current thread stays.
  void SetCurrentThreadById(std::uint32_t did);
  // Makes the thread of this number current (failures as GetThreadIdByIndex); answers its id.
  std::uint32_t SetCurrentThread(std::uint32_t index);
  // The current thread's 64-bit flag, asked of its tracker once per current thread: code 56
  // without a current thread, 54 while its state is not populated.
  bool IsCurrentThread64Bit();
  // The current thread's setting and its 64-bit flag in one step: the flag is that thread's even
  // when a library thread makes another thread current meanwhile. Fails as IsCurrentThread64Bit.
  struct CurrentThreadAndWidth {
    CurrentThreadSetting setting;
    bool is64Bit = false;
  };
  CurrentThreadAndWidth GetCurrentThreadAndWidth();

  void GetCoreGroupIdForDevice(const std::uint32_t& did, std::uint32_t* coreGroup);
  // False (threads untouched) for a core group without threads.
  bool GetCoreGroupThreads(const std::uint32_t& coreGroup, std::vector<std::uint32_t>& threads);
  std::uint32_t GetNodeType(const std::uint32_t& did);

  // The connection to the library ends: the trackers of the last reload leave the events they
  // are processing at their next target access, and every later one at once.
  void InterruptTrackersForDisconnection();

  void BroadcastEvent(const TargetEvent& event);
  bool SignalEvent(std::uint32_t did, const TargetEvent& event);

  // kNoDevice until a reload found one (0 before the first reload).
  std::uint32_t GetTargetDomainId();
  CoreGroup GetConfiguredCoreGroup() const { return configuredCoreGroup; }

 private:
  // Finds the first target domain into targetDomainId; code 34 when there is none.
  void FindTargetDomain();
  // The core group a thread counts in; GPC when its property cannot be read.
  CoreGroup ThreadCoreGroup(std::uint32_t deviceId, bool& propertyRead);
  // Makes did current and the cached 64-bit flag invalid (kNoDevice: no current thread), and
  // with alsoStopThread the stop thread too (a selection by number leaves that).
  void MakeCurrent(std::uint32_t did, bool alsoStopThread);
  // The ids the last reload numbered, index by threadIndex (empty: no numbered threads).
  void SetNumbering(std::vector<std::uint32_t> ids);
  std::vector<std::uint32_t> ThreadIds();

  std::shared_ptr<BreakpointManager> breakpointManager;
  std::shared_ptr<StateManagerList> stateManagers;
  const CoreGroup configuredCoreGroup;

  // Serialises reloads; held while a reload asks the library and builds trackers (which may
  // wait on the library), so nothing but a reload takes it. Outermost of the device service's
  // locks.
  std::mutex reloadMutex;
  // Makes a thread selection (SetCurrentThreadById, SetCurrentThread) and a reload's taking out
  // or installing of the trackers one step each, so that a current thread is only ever chosen
  // from the list a reload left. Held only across tracker-list operations that never wait and
  // the fields below: no library call, and no tracker ends, under it. Taken after reloadMutex,
  // before the tracker list's mutex and fieldsMutex.
  std::mutex selectionMutex;
  // Guards the fields below. A leaf lock: nothing is called while it is held.
  std::mutex fieldsMutex;
  std::uint32_t currentThread = kNoDevice;
  std::uint32_t stopThread = kNoDevice;
  std::uint32_t targetDomainId = 0;
  bool currentThreadIs64Bit = false;
  bool currentThreadIs64BitValid = false;
  // Counts every change of the current thread, so that a 64-bit flag asked of one thread is
  // never cached for a later one.
  std::uint64_t currentThreadGeneration = 0;
  // The tracked threads by the number their records carry: threadsByNumber[n] has threadIndex n.
  std::vector<std::uint32_t> threadsByNumber;
  // Set by a disconnection; each reload makes a new one for the trackers it builds.
  std::shared_ptr<std::atomic<bool>> trackersDisconnecting;
};

}  // namespace KOLTVESK
