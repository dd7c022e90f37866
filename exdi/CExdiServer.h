// The one creatable class of the server, the object the debugger talks to. Its methods live in one
// file per concern: CExdiServer.cpp (life cycle, notification thread, MSR and CPUID reads),
// CExdiServerRunControl.cpp, CExdiServerContext.cpp, CExdiServerMemory.cpp,
// CExdiServerBreakpoints.cpp and CExdiServerKernel.cpp.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/CKOLT.h"
#include "exdi/ExdiLogger.h"
#include "exdi/RunStateReporting.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/exdi/ExdiVesk.h"

class BlockBitmap;
class ComThreadReceiverHolder;
class DmaHelper;
class ExdiBreakpointList;
class KoltHelper;
class ReceiverForwarder;
class ScopedSharedMemory;

// Client name under which the server connects to the library.
inline constexpr const char* EXDI_CLIENT_NAME = "WinDbg over Tavrel(R) PELM";

// Frees a receiver holder the way its creating thread requires: there its stream and lock are
// released too, elsewhere only the record is freed.
struct ComThreadReceiverHolderDeleter {
  void operator()(ComThreadReceiverHolder* holder) const noexcept;
};

// Closes a Win32 handle.
struct Win32HandleCloser {
  void operator()(HANDLE handle) const noexcept {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
};
using UniqueWin32Handle = std::unique_ptr<void, Win32HandleCloser>;

// Whether a failed IsDebugSessionAlive ends the host: the RPC server unavailable (1722) or the
// remote call failed (1726) as a Win32 HRESULT, inside the surrogate host "dllhost.exe" (the file
// name after the path's last backslash, any case).
bool EndsHostAfterLostDebugger(HRESULT failure, const std::wstring& hostExecutablePath);

class CExdiServer : public exdivesk::com::ComObjectRootSingle,
                    public IeXdiServer3,
                    public IeXdiX86_64Context3,
                    public IeXdiX86ExContext3,
                    public IAsynchronousCommandNotificationReceiver,
                    public ExdiLogger {
 public:
  // Object-map hooks.
  static const CLSID& ClassId() { return CLSID_ExdiServer; }
  // Runs the registry script (resource 101) through the module, registering or unregistering.
  static HRESULT UpdateRegistry(bool doRegister);
  static void ObjectMain(bool /*starting*/) {}

  CExdiServer();
  ~CExdiServer() override;

  // Connects to the target, halts it, sets up the DMA path and starts the notification thread;
  // a failure makes the creation fail.
  HRESULT FinalConstruct();
  // Stops the polling, disconnects and ends the notification thread (also when the
  // disconnection throws).
  void FinalRelease();

  void* InterfaceFor(REFIID iid) noexcept;

  // IeXdiServer3: target information and run control.
  STDMETHOD(GetTargetInfo)(PGLOBAL_TARGET_INFO_STRUCT pgti) noexcept override;
  STDMETHOD(GetRunStatus)
  (PRUN_STATUS_TYPE persCurrent, PHALT_REASON_TYPE pehrCurrent, PADDRESS_TYPE pCurrentExecAddress,
   DWORD* pdwExceptionCode, DWORD* pdwProcessorNumberOfLastEvent) noexcept override;
  STDMETHOD(Run)() noexcept override;
  STDMETHOD(Halt)() noexcept override;
  STDMETHOD(DoSingleStep)(DWORD dwProcessorNumber) noexcept override;
  STDMETHOD(Reboot)() noexcept override;

  // IeXdiServer3: breakpoints.
  STDMETHOD(GetNbCodeBpAvail)
  (DWORD* pdwNbHwCodeBpAvail, DWORD* pdwNbSwCodeBpAvail) noexcept override;
  STDMETHOD(GetNbDataBpAvail)(DWORD* pdwNbDataBpAvail) noexcept override;
  STDMETHOD(AddCodeBreakpoint)
  (ADDRESS_TYPE Address, CBP_KIND cbpk, MEM_TYPE mt, DWORD dwExecMode, DWORD dwTotalBypassCount,
   IeXdiCodeBreakpoint3** ppieXdiCodeBreakpoint) noexcept override;
  STDMETHOD(DelCodeBreakpoint)(IeXdiCodeBreakpoint3* pieXdiCodeBreakpoint) noexcept override;
  STDMETHOD(AddDataBreakpoint)
  (ADDRESS_TYPE Address, ADDRESS_TYPE AddressMask, DWORD dwData, DWORD dwDataMask,
   BYTE bAccessWidth, MEM_TYPE mt, BYTE bAddressSpace, DATA_ACCESS_TYPE da,
   DWORD dwTotalBypassCount, IeXdiDataBreakpoint3** ppieXdiDataBreakpoint) noexcept override;
  STDMETHOD(DelDataBreakpoint)(IeXdiDataBreakpoint3* pieXdiDataBreakpoint) noexcept override;

  // IeXdiServer3: run-change registration.
  STDMETHOD(StartNotifyingRunChg)
  (IeXdiClientNotifyRunChg3* pieXdiClientNotifyRunChg,
   DWORD* pdwConnectionCookie) noexcept override;
  STDMETHOD(StopNotifyingRunChg)(DWORD dwConnectionCookie) noexcept override;

  // IeXdiServer3: memory and I/O.
  STDMETHOD(ReadVirtualMemory)
  (ADDRESS_TYPE Address, DWORD dwBytesToRead, SAFEARRAY** pReadBuffer) noexcept override;
  STDMETHOD(WriteVirtualMemory)
  (ADDRESS_TYPE Address, SAFEARRAY* pBuffer, DWORD* pdwBytesWritten) noexcept override;
  STDMETHOD(ReadPhysicalMemoryOrPeriphIO)
  (ADDRESS_TYPE Address, ADDRESS_SPACE_TYPE AddressSpace, DWORD dwBytesToRead,
   SAFEARRAY** pReadBuffer) noexcept override;
  STDMETHOD(WritePhysicalMemoryOrPeriphIO)
  (ADDRESS_TYPE Address, ADDRESS_SPACE_TYPE AddressSpace, SAFEARRAY* pBuffer,
   DWORD* pdwBytesWritten) noexcept override;

  // IeXdiServer3: Windows-kernel support.
  STDMETHOD(Ioctl)
  (SAFEARRAY* pInputBuffer, DWORD dwBuffOutSize, SAFEARRAY** pOutputBuffer) noexcept override;
  STDMETHOD(GetNumberOfProcessors)(DWORD* pdwNumberOfProcessors) noexcept override;
  STDMETHOD(GetLastHitBreakpoint)
  (PDBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT pBreakpointInformation) noexcept override;
  STDMETHOD(GetKPCRForProcessor)
  (DWORD dwProcessorNumber, ULONGLONG* pKPCRPointer) noexcept override;
  STDMETHOD(ReadKdVersionBlock)
  (DWORD dwBufferSize, SAFEARRAY** pKdVersionBlockBuffer) noexcept override;
  STDMETHOD(SetKeepaliveInterface)(IeXdiKeepaliveInterface3* pKeepalive) noexcept override;
  STDMETHOD(ReadMSR)
  (DWORD dwProcessorNumber, DWORD dwRegisterIndex, ULONGLONG* pValue) noexcept override;
  STDMETHOD(WriteMSR)
  (DWORD dwProcessorNumber, DWORD dwRegisterIndex, ULONGLONG value) noexcept override;

  // IeXdiX86_64Context3 and IeXdiX86ExContext3.
  STDMETHOD(GetContext)(DWORD dwProcessorNumber, PCONTEXT_X86_64 pContext) noexcept override;
  STDMETHOD(SetContext)(DWORD dwProcessorNumber, CONTEXT_X86_64 Context) noexcept override;
  STDMETHOD(GetContext)(DWORD dwProcessorNumber, PCONTEXT_X86_EX pContext) noexcept override;
  STDMETHOD(SetContext)(DWORD dwProcessorNumber, CONTEXT_X86_EX Context) noexcept override;

  // IAsynchronousCommandNotificationReceiver
  STDMETHOD(PerformKeepaliveChecks)() noexcept override;
  STDMETHOD(NotifyRunChange)
  (unsigned int deviceId, unsigned __int64 breakAddress, unsigned int eventType) noexcept override;

  // IUnknown is answered by the object wrapper; these resolve the inherited declarations.
  STDMETHOD(QueryInterface)(REFIID iid, void** result) noexcept override = 0;
  STDMETHOD_(ULONG, AddRef)() noexcept override = 0;
  STDMETHOD_(ULONG, Release)() noexcept override = 0;

  const kolt_s_con& ConnectionBlock() const { return connection_; }
  // The server's call gate (for looking at the target-control object's settings from outside).
  const std::shared_ptr<KoltHelper>& CallGate() const { return gate_; }
  // The DMA page map, when FinalConstruct or a run made one.
  const BlockBitmap* DmaPageMap() const { return dmaPageMap_.get(); }

 private:
  // Where the notification thread stands towards the object: between calls (it reads the
  // object's fields), inside its call into the object (it touches nothing of the object), or
  // told during that call that the object is gone (it ends without touching it).
  enum NotificationCall : int { BETWEEN_CALLS, IN_CALL, OBJECT_GONE };

  // What the notification thread starts with; the thread frees it.
  struct NotificationThreadStart;
  // The notification thread: runs NotificationThreadProc, then gives back the lock and the
  // loader reference it holds on this module, the latter as its very last step.
  static DWORD WINAPI NotificationThreadMain(void* start);
  // The body of the notification thread.
  static void NotificationThreadProc(CExdiServer* server, std::shared_ptr<std::atomic<int>> call);
  // Marshals the receiver for the notification thread and starts the thread.
  HRESULT StartNotificationThread();
  // The notification thread's pause between rounds; false when the server stops meanwhile.
  bool PauseBetweenRounds() const;
  // Ends the notification thread: waits for it, serving this apartment's calls meanwhile (the
  // thread may be waiting for one), unless this runs inside the thread's own call into the
  // object; the thread then ends by itself.
  void JoinNotificationThread() noexcept;

  // The keepalive check is about to end the surrogate host whose debugger is gone: disconnects
  // from the target and flushes the log, as no release will.
  void DisconnectBeforeHostEnds() noexcept;
  // Before the session lets go of the target: takes every breakpoint the server and its objects
  // set off it. A running target is halted for that and run again.
  void ClearSessionBreakpoints();
  // When the target runs: halts it and waits, a bounded time, until every thread reads halted.
  // True when this halt was asked (the target is then to be run again); false when the target did
  // not run, refused the halt, or was halted already by a halt the trackers had not seen yet.
  bool HaltRunningTargetForClears();

  // MSR and CPUID reads on the current hardware thread; false (with a level-5 line) on failure.
  bool _readMsr(uint32_t index, uint64_t* value);
  bool _readCpuid(uint32_t leaf, uint32_t subleaf, uint32_t outputRegister, uint32_t* value);

  // Run-state machinery (the status mutex is taken before the call gate's). GetStatusChange
  // writes every output: the status when it changed (the result is then true), else what was
  // last reported.
  bool GetStatusChange(RUN_STATUS_TYPE* runStatus, HALT_REASON_TYPE* haltReason,
                       ADDRESS_TYPE* address, DWORD* processor);
  void UpdateStatus(kolt_s_state& status, RUN_STATUS_TYPE* runStatus, HALT_REASON_TYPE* haltReason,
                    ADDRESS_TYPE* address, DWORD* processor);
  kolt_s_thread_state* GetInterestingThread(kolt_s_state& status);
  void NotifyStatusChange();
  // The target was told to run, step, reset or halt: its next stop is reported, even one equal
  // to the last, and a halt may be forced for it again.
  void ForgetLastStatus();
  // A run or step started: the next GetRunStatus answers running, the next stop is news, and a
  // registered callback is told the target runs.
  void TellRunning();
  // Reads the secure-enclave range registers and keeps the range away from DMA; any failed read
  // leaves no range.
  void ExcludeSecureEnclave();
  // Makes a new DMA page map over 64 GiB in 4096-byte blocks, replacing the old one.
  void RenewDmaPageMap();
  // Drops the DMA window: its bytes may be stale once the target wrote memory or ran, and bytes
  // read while it ran are stale once it stopped.
  void ForgetDmaWindow();
  // Drops the DMA window and renews the page map made at connection, if any: bytes read and
  // blocks asked for hold only while the target stays halted. For everything that lets the target
  // run.
  void ForgetDmaReads();

  // readRegisters on the processor, as the register-group routines call it (ids, count, values,
  // per-register read flags or null).
  auto GroupReader(DWORD processor);
  // The bodies of both views' GetContext and SetContext.
  template <class Record>
  HRESULT ReadContext(DWORD processor, Record& record);
  template <class Record>
  HRESULT WriteContext(DWORD processor, Record& record);
  // Register groups of the two context records; E_FAIL when the hardware thread cannot be
  // selected. A register that cannot be read keeps its element; read, when given, gets one flag
  // per register telling whether it was read.
  template <class Value>
  HRESULT readRegisters(const kolt_e_regid* ids, uint32_t count, Value* values, uint32_t processor,
                        bool* read = nullptr);
  template <class Value>
  HRESULT writeRegisters(const kolt_e_regid* ids, uint32_t count, const Value* values,
                         uint32_t processor);

  // The DMA read cache behind 4096-byte physical reads.
  bool CachedDMARead(uint8_t* buffer, uint64_t physicalAddress, uint32_t size);

  // The NT kernel's image base, searched from the current hardware thread's IDT.
  HRESULT getKernelAddress(uint64_t* base);

  std::unique_ptr<ComThreadReceiverHolder, ComThreadReceiverHolderDeleter> receiverHolder_;
  // What receiverHolder_ marshals: it reaches this object until FinalRelease detaches it.
  exdivesk::com::ComPtr<ReceiverForwarder> receiverForwarder_;
  // Written by the COM thread, read by the notification thread.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> connected_{false};
  bool emulateRunning_ = false;
  // The last run-control request the target took was a halt (at connection or the debugger's):
  // the end of the session keeps it halted, also while the trackers have not seen the halt yet.
  bool haltAsked_ = false;
  kolt_s_con connection_{};
  // The status words of the stop last told; none after a run, a step or a reset, so that the
  // next stop is told even when it equals the one before.
  std::optional<StatusWords> lastWords_;
  // What the debugger was last told; its answer while nothing changes, and the stop
  // GetLastHitBreakpoint answers for.
  ReportedRunState lastReported_;
  // The stop for which a forced halt left threads without a valid program counter; no halt is
  // forced again until the status words differ from these.
  std::optional<StatusWords> unhaltedStop_;
  // Held for the whole of a run-state poll; first in the lock order, before the call gate's.
  std::mutex statusMutex_;
  // The notification thread's handle, signalled when it has ended; none when it was not started
  // or has been ended.
  UniqueWin32Handle notificationThread_;
  // Set by FinalRelease: wakes the notification thread from its pause.
  UniqueWin32Handle notificationWake_;
  // Where the notification thread stands towards this object (NotificationCall); shared with the
  // thread, which outlives the object when the release runs inside the thread's own call.
  std::shared_ptr<std::atomic<int>> notificationCall_;
  std::vector<uint64_t> kpcrValues_;
  std::unique_ptr<BlockBitmap> dmaPageMap_;
  std::unique_ptr<ScopedSharedMemory> dmaWindow_;
  std::shared_ptr<KoltHelper> gate_;
  // The breakpoints the server's breakpoint objects set on the target, with those whose clear
  // the target refused; shared with the objects.
  std::shared_ptr<ExdiBreakpointList> breakpoints_;
  std::unique_ptr<DmaHelper> dmaHelper_;
  exdivesk::com::ComPtr<IeXdiKeepaliveInterface3> keepalive_;
  exdivesk::com::ComPtr<IeXdiClientNotifyRunChg3> runChangeCallback_;
};
