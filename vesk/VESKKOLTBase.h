// The target-control object over the VESK library: every CKOLT operation the front end calls,
// carried out through the library's service wrappers on the current hardware thread, with the
// memory and register caches of the default object, and the state trackers of every hardware
// thread answering status questions without blocking on the target.
//
// Every operation runs on the COM thread under the call gate's mutex; the object keeps no lock
// of its own. Failures leave the operations as KOLTStdException (the call gate turns them into
// results), except where an operation says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/FetchedRegisterValues.h"
#include "platform/vesk/VeskApi.h"
#include "state/StateManagerList.h"
#include "vesk/IVESKApi.h"

namespace KOLTVESK {

class BitDataService;
class BreakService;
class BreakpointManager;
class BreakpointService;
class DeviceService;
class DmaService;
class EventService;
class GeneralService;
class InterfacePortService;
class MemoryService;
class OperationReceipt;
class PlatformControl;
class RegisterService;
class RunControl;
class RunControlConfiguration;

class VESKKOLTBase : public CKOLTDefault {
 public:
  // The connection argument string as key (upper case) to value (case kept).
  using Arguments = std::map<std::string, std::string>;
  using DmaDevices = std::vector<std::pair<std::uint32_t, std::string>>;

  // The core group the object serves ("GPC" is 1). Nothing talks to the target here.
  VESKKOLTBase(std::shared_ptr<IVESKApi> veskApiAccess, std::uint32_t configuredCoreGroup);
  // Ends the state trackers and closes their list, then unsubscribes the library's callbacks
  // when still subscribed; never throws and never disconnects the library.
  ~VESKKOLTBase() override;

  kolt_e_ret Reserved1() override;  // does nothing
  kolt_e_ret Connect(kolt_s_con* block) override;
  kolt_e_ret DisConnect() override;

  kolt_e_ret ReadRegister(kolt_e_regid id, kolt_u_regval* value) override;
  kolt_e_ret WriteRegister(kolt_e_regid id, kolt_u_regval* value) override;
  kolt_e_ret ReadPort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) override;
  kolt_e_ret WritePort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) override;
  kolt_e_ret ReadMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) override;
  kolt_e_ret WriteMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) override;

  kolt_e_ret Stop() override;
  kolt_e_ret Go(s_KOLTaddr* notRead) override;
  kolt_e_ret Step(uint32_t count, uint32_t notRead, kolt_e_wstep kind) override;
  // The returned record's thread list and message stay valid until this object's next Status.
  kolt_e_ret Status(kolt_s_state* status) override;
  kolt_e_ret Abort() override;
  kolt_e_ret Reset(kolt_s_reset reset) override;

  kolt_e_ret SetBreakPoint(kolt_s_bpdesc* description, kolt_s_task* task, uint32_t flag,
                           uint32_t* breakpointId, kolt_s_bpinfo* info) override;
  kolt_e_ret ClearBreakPoint(kolt_e_bpkind kind, uint32_t breakpointId) override;
  // The list handed out stays valid until this object's next InfoBreakPoint.
  kolt_e_ret InfoBreakPoint(kolt_s_bplist** head) override;

  kolt_e_ret UserFunction(uint32_t id, const void* input, uint32_t inputSize, void** output,
                          uint32_t* outputSize) override;
  kolt_e_ret Custom(const char* command) override;
  kolt_e_ret GetOption(uint32_t notRead, uint32_t option, uint32_t* value) override;
  kolt_e_ret SetOption(uint32_t notRead, uint32_t option, uint32_t value) override;
  kolt_e_ret HardwareThreadCommand(kolt_e_hwthreadcmd command,
                                   kolt_s_thread_state* record) override;

  kolt_e_ret ReadKUExtendedRegister(kolt_struct_s_kuextreg* request, kolt_u_regval* value) override;
  kolt_e_ret WriteKUExtendedRegister(kolt_struct_s_kuextreg* request,
                                     kolt_u_regval* value) override;
  kolt_e_ret ReadKUExtendedRegisters(kolt_struct_s_kuextreg* requests, kolt_u_regval* values,
                                     uint32_t count, kolt_s_thread_state* thread) override;
  kolt_e_ret WriteKUExtendedRegisters(kolt_struct_s_kuextreg* requests, kolt_u_regval* values,
                                      uint32_t count, kolt_s_thread_state* thread,
                                      uint32_t scope) override;

  // Whether Reset may use a reset type (asked unless the reset is forced).
  virtual bool IsResetTypeSupported(uint32_t resetType) = 0;

  // Operations the front end reaches through the call gate only.
  // KOLT_OK when ReadMem accepts a read of size bytes at the current alignment; otherwise throws
  // what ReadMem would throw for it. Touches neither the target nor the caches, so that a caller
  // can refuse a size before it makes a buffer for it.
  kolt_e_ret CheckReadSize(uint32_t size);
  kolt_e_ret ReadCpuid(VESK_CPUID_OutputRegisters which, uint32_t leaf, uint32_t subleaf,
                       kolt_u_regval* out);
  kolt_e_ret GetDmaDevices(DmaDevices& devices);
  kolt_e_ret DmaRead(uint32_t deviceId, uint64_t sharedMemory, uint64_t physicalAddress,
                     uint32_t size, uint32_t* done);
  kolt_e_ret DmaWrite(uint32_t deviceId, uint64_t sharedMemory, uint64_t physicalAddress,
                      uint32_t size, uint32_t* done);
  // A register group of one hardware thread: selects the thread of this number (as the select
  // command does, so it stays current) and reads every register of the group from that thread
  // by its id, even while a library event makes another thread current meanwhile. read[i] tells
  // whether values[i] was read (a register that cannot be read keeps its value); a thread that
  // cannot be selected fails the call.
  kolt_e_ret ReadThreadRegisters(uint32_t threadNumber, const kolt_e_regid* ids, uint32_t count,
                                 uint64_t* values, bool* read);
  // The same for writes: written[i] tells whether the register was written.
  kolt_e_ret WriteThreadRegisters(uint32_t threadNumber, const kolt_e_regid* ids, uint32_t count,
                                  const uint64_t* values, bool* written);
  // Plain KOLT_OK or KOLT_FAILED: the library's error is not kept.
  kolt_e_ret AllocateSharedMemory(uint32_t size, uint64_t* handle);
  kolt_e_ret MapSharedMemory(uint64_t handle, uint8_t** pointer);
  kolt_e_ret FreeSharedMemory(uint64_t handle);

  // The connection argument grammar: blank-separated KEY=value words, control characters count
  // as blanks, keys upper-cased, a later word replaces an earlier one with the same key.
  static Arguments ParseArguments(std::string arguments);

  // Empties both caches (nothing happens when they are already empty).
  void ClearCaches();
  // The memory-cache entry of the address's offset becomes these bytes.
  static void StoreInMemoryCache(KOLTCacheManager& cache, const s_KOLTaddr& address, uint32_t size,
                                 const uint8_t* bytes);

  // The lane of a 32-bit configuration word that a PCI access of this size at this offset uses.
  // KOLT_FAILED for a 3-byte access at offset 2 or 3.
  static kolt_e_ret ReadByteLane(uint32_t size, uint32_t configAddress, uint32_t* word);
  static kolt_e_ret WriteByteLane(uint32_t size, const kolt_u_regval* value, uint32_t configAddress,
                                  uint32_t* word);

 protected:
  // Fills the argument members from the connection argument string.
  void _processKOLTArguments(const std::string& arguments);

  bool targetDeviceGiven = false;
  std::string targetDevice;
  bool strictApiVersion = false;
  std::string implType;
  std::string implPath;
  bool connected = false;
  char statusText[KOLT_STATE_MESSAGE_SIZE] = {};
  kolt_s_state cachedStatus = {};

  std::shared_ptr<IVESKApi> _veskApiAccess;

  // A tracker settles within one population of its thread; this bounds one that never does.
  std::chrono::milliseconds settleBound{5000};

 private:
  void RequireConnected() const;
  // The step of Connect after the subscription; a failure leaves it for Connect to undo.
  kolt_e_ret ConnectToThreads(kolt_s_con* block);
  // Undoes a connection whose set-up failed after the event subscription; never throws.
  void AbandonConnection() noexcept;
  // Polls the current thread's tracker until its first population settled, leaving the state
  // last read; false when it failed or the thread is gone. Code 35 when it does not settle in
  // time.
  bool WaitForCurrentThreadPopulation(std::uint32_t did, ThreadState* state);
  void WaitForAllThreadsSettled();
  // Waits, within a bound, until no tracker is in the middle of its events.
  void WaitForTrackersBetweenEvents();
  // The halt of a connection made with a target device.
  kolt_e_ret HaltAtConnection();
  // Reads one register of did alone, from the library: for one processor type the instruction
  // pointer is more than the register's value.
  void ReadRegisterAlone(std::uint32_t did, const char* name, std::uint64_t* value) const;
  // The value of a register that the target already gave without a read of its own, taken out
  // of the values taken over from the halt or of the fetched values; on the first miss of a
  // register view's register the view is read in one batch first. False when the register is to
  // be read alone.
  bool TakeFetchedRegister(kolt_e_regid id, std::uint32_t did, std::uint32_t nameSet,
                           std::uint64_t* value);
  // A value taken over from the halt of did, while did is still halted now; a thread that is not
  // (or whose tracker is busy with a newer event) loses them all.
  bool TakeHaltRegister(kolt_e_regid id, std::uint32_t did, std::uint64_t* value);
  // Reads in one batch the registers of the first view holding id that was not read since the
  // caches were emptied, except those already known; a refused batch fetches nothing.
  void FetchRegisterGroup(kolt_e_regid id, std::uint32_t did, std::uint32_t nameSet);
  // Takes over the register values the tracker of did, the current thread, read for its halt,
  // when they were read after the last change of the target (by any object of the process), for
  // the debug-notification check of the status under way.
  void TakeOverHaltRegisters(std::uint32_t did, const ThreadState& state);
  // A run, step or reset was asked for: "requested" until the stop thread's tracker sees it.
  void RunRequested();
  // Makes the thread of this number (the threadIndex its record carries) the current one, as
  // the select command does; its id. Codes 56 and 34 as DeviceService::SetCurrentThread.
  std::uint32_t SelectThread(std::uint32_t number);
  // The debug-notification check of Status for the stop thread's halt at ip: through this
  // object's own reads when it is the current thread, else on that thread by its id.
  kolt_e_ret CheckStopThreadForDebugNotification(const ThreadState& state, s_KOLTaddr* ip,
                                                 std::uint32_t* found);
  // The register-name set of a thread by its id, from its tracker: code 56 for an unknown
  // thread, 54 while its state is not populated.
  std::uint32_t RegisterNamesOf(std::uint32_t did);
  // Access functions on one thread by its id, past the caches (which belong to the current
  // thread): for the x86 operations run on a thread that is not the current one.
  RegisterReader RegisterReaderOf(std::uint32_t did, std::uint32_t nameSet);
  RegisterWriter RegisterWriterOf(std::uint32_t did, std::uint32_t nameSet);
  MemoryReader MemoryReaderOf(std::uint32_t did);
  // Notes, once the operation that made it is over (also when it failed part-way), that the
  // object may have changed the target: a write, a run or a reset.
  class TargetChange {
   public:
    TargetChange() = default;
    ~TargetChange();
    TargetChange(const TargetChange&) = delete;
    TargetChange& operator=(const TargetChange&) = delete;
  };
  // Empties the caches when the current thread was set since they were filled, even when the
  // same thread is current again; generation counts the settings (DeviceService).
  void ForgetCachesAfterThreadChange(std::uint64_t generation);
  void SetNoThreadsStatus();
  // Disables a break condition on each thread; every thread is attempted, each failure logged.
  void DisableBreakCondition(std::uint32_t condition,
                             const std::vector<std::uint32_t>& threads) noexcept;
  kolt_e_ret DmaTransfer(bool read, uint32_t deviceId, uint64_t sharedMemory,
                         uint64_t physicalAddress, uint32_t size, uint32_t* done);

 protected:
  // The services, declared in the order of the member table (the tracker list last), so that
  // destruction releases the tracker list first and the entry object last.
  std::shared_ptr<GeneralService> general;
  std::shared_ptr<MemoryService> memory;
  std::shared_ptr<RegisterService> registers;
  std::shared_ptr<BreakpointService> breakpoints;
  std::shared_ptr<BreakService> breaks;
  std::shared_ptr<BitDataService> bitData;
  std::shared_ptr<OperationReceipt> receipts;
  std::shared_ptr<PlatformControl> platform;
  std::shared_ptr<RunControl> runControl;
  std::shared_ptr<DeviceService> devices;
  std::shared_ptr<EventService> events;
  std::shared_ptr<BreakpointManager> breakpointManager;
  std::shared_ptr<InterfacePortService> interfacePort;
  std::shared_ptr<DmaService> dma;
  std::shared_ptr<RunControlConfiguration> runControlConfig;
  std::shared_ptr<StateManagerList> stateManagers;

 protected:
  std::uint32_t configuredCoreGroup;
  std::uint32_t currentCoreGroupId = 0xFFFFFFFF;

 private:
  bool subscribed = false;  // the event callbacks may be registered with the library
  // The register values taken over from the current thread's halt (haltRegistersThread), for
  // the debug-notification check of one status only: dropped when that status ends.
  FetchedRegisterValues haltRegisterValues;
  std::uint32_t haltRegistersThread = 0;
  // The run state "requested" comes from a Stop: Status takes the stop thread's state as soon as
  // its tracker reads it halted, since a library need not tell of a thread that a halt found
  // halted already.
  bool haltRequested = false;
  // The generation of the current-thread setting the cached values were read under.
  std::optional<std::uint64_t> cachesGeneration;
  // Handed out by Status and InfoBreakPoint; rebuilt by each call of this object.
  std::vector<kolt_s_thread_state> threadRecords;
  // The thread states Status read last, refilled in place by the next one.
  StateManagerList::ThreadStates statusStates;
  std::list<kolt_s_bplist> breakConditions;
};

}  // namespace KOLTVESK
