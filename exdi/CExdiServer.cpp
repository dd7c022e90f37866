#include "exdi/CExdiServer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "exdi/BlockBitmap.h"
#include "exdi/CExdiVESKModule.h"
#include "exdi/ComThreadReceiverHolder.h"
#include "exdi/DmaHelperQUAV.h"
#include "exdi/DmaHelperSorvane.h"
#include "exdi/ExdiBreakpointList.h"
#include "exdi/KoltHelper.h"
#include "exdi/ReceiverForwarder.h"
#include "exdi/ScopedSharedMemory.h"
#include "platform/com/ApartmentCalls.h"
#include "platform/com/ComModule.h"
#include "platform/com/GuidText.h"

namespace {

// Text of the second banner line.
constexpr const char* SERVER_REVISION = "1.0";

// Option 32: whether a single step releases every hardware thread.
constexpr uint32_t OPTION_RELEASE_ALL_THREADS_WHILE_STEPPING = 32;

// The DMA page map covers this much physical memory in blocks of this size.
constexpr uint64_t DMA_MAP_GIB = 64;
constexpr uint32_t DMA_BLOCK_SIZE = 4096;

// Secure-enclave range registers.
constexpr uint32_t MSR_FEATURE_CONTROL = 0x3A;
constexpr uint64_t FEATURE_CONTROL_ENCLAVE_ENABLE = 1ull << 18;
constexpr uint32_t MSR_ENCLAVE_RANGE_BASE = 0x1F4;
constexpr uint32_t MSR_ENCLAVE_RANGE_MASK = 0x1F5;
constexpr uint32_t CPUID_HIGHEST_EXTENDED_LEAF = 0x80000000;
constexpr uint32_t CPUID_ADDRESS_SIZES = 0x80000008;
constexpr uint64_t ENCLAVE_ADDRESS_BITS = 0x3FFFFFFFF000ull;

// The notification thread's pause before its first round and between rounds.
constexpr DWORD NOTIFICATION_PAUSE_MS = 200;

// Win32 codes of a debugger that is gone: the RPC server is unavailable, the remote call failed.
constexpr DWORD RPC_SERVER_UNAVAILABLE = 1722;
constexpr DWORD RPC_CALL_FAILED = 1726;

// How long the end of a session waits, in all, for a running target to halt so that its
// breakpoints can be taken off: a target that never halts must not hold the release up.
constexpr std::chrono::milliseconds SESSION_END_HALT_BOUND{1000};

// Serves this apartment's calls until the condition holds or the deadline passes; true when it
// held.
bool ServeCallsBefore(std::chrono::steady_clock::time_point deadline,
                      const std::function<bool()>& condition) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return exdivesk::com::ServeCallsUntil(condition, std::max(left, std::chrono::milliseconds(0)));
}

bool ReadStatus(KoltHelper& gate, kolt_s_state& status) {
  return gate.ExecuteKolt(&CKOLT::Status, &status) == KOLT_OK;
}

// The back end takes a breakpoint off each thread it is set on, and only off a halted one: the
// status must read every thread halted, not only the one it reports.
bool ReadsEveryThreadHalted(const kolt_s_state& status) {
  return (status.runState == KOLT_RUNSTATE_STOPPED || status.runState == KOLT_RUNSTATE_DEBUG) &&
         AllThreadsHaveValidPc(status);
}

// Joins the multithreaded apartment for the life of the scope.
class MultithreadedApartment {
 public:
  MultithreadedApartment() : joined_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  MultithreadedApartment(const MultithreadedApartment&) = delete;
  MultithreadedApartment& operator=(const MultithreadedApartment&) = delete;
  ~MultithreadedApartment() {
    if (joined_) {
      CoUninitialize();
    }
  }

 private:
  bool joined_;
};

// The host executable's full path.
std::wstring HostExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

using exdivesk::com::GuidText;

}  // namespace

bool EndsHostAfterLostDebugger(HRESULT failure, const std::wstring& hostExecutablePath) {
  if (HRESULT_FACILITY(failure) != FACILITY_WIN32) {
    return false;
  }
  const DWORD code = HRESULT_CODE(failure);
  if (code != RPC_SERVER_UNAVAILABLE && code != RPC_CALL_FAILED) {
    return false;
  }
  const size_t slash = hostExecutablePath.find_last_of(L'\\');
  const std::wstring fileName =
      slash == std::wstring::npos ? hostExecutablePath : hostExecutablePath.substr(slash + 1);
  return CompareStringOrdinal(fileName.c_str(), static_cast<int>(fileName.size()), L"dllhost.exe",
                              -1, TRUE) == CSTR_EQUAL;
}

HRESULT CExdiServer::UpdateRegistry(bool doRegister) {
  auto* module = exdivesk::com::ComModule::Current();
  if (module == nullptr) {
    return E_UNEXPECTED;
  }
  try {
    // The class and type-library identifiers are stated once, in the interface definitions.
    const std::pair<std::wstring, std::wstring> identifiers[] = {
        {L"CLSID", GuidText(CLSID_ExdiServer)}, {L"LIBID", GuidText(LIBID_ExdiVESKLib)}};
    return module->UpdateRegistryFromResource(EXDIVESK_REGISTRY_SCRIPT, doRegister, identifiers);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

CExdiServer::CExdiServer()
    : gate_(std::make_shared<KoltHelper>()),
      breakpoints_(std::make_shared<ExdiBreakpointList>(gate_)) {
  connection_.clientName = EXDI_CLIENT_NAME;
  connection_.arguments = "";
  EXDI_LOG_AT(1) << "Tavrel eXDI server";
  EXDI_LOG_AT(1) << "Ostrand "
                 << "Revision :" << SERVER_REVISION;
  EXDI_LOG_AT(1) << "Tavrel log severity level ( " << ExdiLogger::GetInstance().Level() << " )";
  EXDI_LOG_AT(1) << "Initializing connection to the jtag probe, please wait... ";
}

CExdiServer::~CExdiServer() = default;

HRESULT CExdiServer::FinalConstruct() {
  if (gate_->ExecuteKolt(&CKOLT::Connect, &connection_) != KOLT_OK) {
    EXDI_LOG_AT(4) << "Couldn't connect to target. Error: " << gate_->GetLastErrorText();
    return E_FAIL;
  }
  // Halting an already halted target is skipped inside the target-control object.
  haltAsked_ = gate_->ExecuteKolt(&CKOLT::Stop) == KOLT_OK;
  gate_->ExecuteKolt(&CKOLT::SetOption, 0u, OPTION_RELEASE_ALL_THREADS_WHILE_STEPPING, 0u);
  connected_ = true;

  const std::string implementation(
      connection_.implementationId,
      strnlen(connection_.implementationId, sizeof(connection_.implementationId)));
  if (implementation.find("QUAV") != std::string::npos) {
    dmaHelper_ = std::make_unique<DmaHelperQUAV>(gate_);
  } else {
    dmaHelper_ = std::make_unique<DmaHelperSorvane>(gate_);
  }
  EXDI_LOG_AT(1) << "Connection to the target established. VESK Server: " << implementation;

  if (std::getenv("PELM_DMA_ENABLED") != nullptr) {
    EXDI_LOG_AT(1) << "DMA was enabled by user. Initialing VESK Server";
    if (!dmaHelper_->IsSupported()) {
      EXDI_LOG_AT(1) << "Current VESK Server doesn't support DMA. Go to user guide for more "
                        "information.";
    } else {
      ExcludeSecureEnclave();
      EXDI_LOG_AT(1) << "DMA Inititalization completed";
      EXDI_LOG_AT(2) << "eXDI Server supports " << DMA_MAP_GIB << " Gb Target Memory";
      RenewDmaPageMap();
    }
  }
  return StartNotificationThread();
}

struct CExdiServer::NotificationThreadStart {
  CExdiServer* server = nullptr;
  std::shared_ptr<std::atomic<int>> call;
  // Locked for the thread's life, so that the module answers that it cannot be unloaded.
  exdivesk::com::ComModule* module = nullptr;
  // The thread's own loader reference on the module that holds its code.
  HMODULE loaderReference = nullptr;
};

HRESULT CExdiServer::StartNotificationThread() {
  try {
    receiverForwarder_ = ReceiverForwarder::Create(this);
    std::unique_ptr<ComThreadReceiverHolder, ComThreadReceiverHolderDeleter> holder(
        new ComThreadReceiverHolder());
    if (FAILED(holder->Marshal(receiverForwarder_.Get()))) {
      return E_FAIL;
    }
    receiverHolder_ = std::move(holder);
    notificationWake_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!notificationWake_) {
      return E_FAIL;
    }
    notificationCall_ = std::make_shared<std::atomic<int>>(BETWEEN_CALLS);
    auto start = std::make_unique<NotificationThreadStart>();
    start->server = this;
    start->call = notificationCall_;
    start->module = exdivesk::com::ComModule::Current();
    // A release may leave the thread to end by itself, and the host may unload the module as
    // soon as it is told it may: the thread's own reference keeps the code it runs mapped.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&CExdiServer::NotificationThreadMain),
                            &start->loaderReference)) {
      return E_FAIL;
    }
    start->module->Lock();
    HANDLE thread =
        CreateThread(nullptr, 0, &CExdiServer::NotificationThreadMain, start.get(), 0, nullptr);
    if (thread == nullptr) {
      start->module->Unlock();
      FreeLibrary(start->loaderReference);
      return E_FAIL;
    }
    start.release();
    notificationThread_.reset(thread);
  } catch (...) {
    // No memory for the holder or the thread's start.
    return E_FAIL;
  }
  return S_OK;
}

DWORD WINAPI CExdiServer::NotificationThreadMain(void* argument) {
  HMODULE loaderReference = nullptr;
  {
    std::unique_ptr<NotificationThreadStart> start(static_cast<NotificationThreadStart*>(argument));
    loaderReference = start->loaderReference;
    exdivesk::com::ComModule* module = start->module;
    NotificationThreadProc(start->server, std::move(start->call));
    start.reset();
    module->Unlock();
  }
  // The module may be unmapped here: this call does not return into it.
  FreeLibraryAndExitThread(loaderReference, 0);
}

void CExdiServer::NotificationThreadProc(CExdiServer* server,
                                         std::shared_ptr<std::atomic<int>> call) {
  if (server == nullptr) {
    return;
  }
  MultithreadedApartment apartment;
  if (!server->PauseBetweenRounds()) {
    return;
  }
  while (server->connected_) {
    exdivesk::com::ComPtr<IAsynchronousCommandNotificationReceiver> receiver;
    if (FAILED(server->receiverHolder_->TakeForOneRound(receiver))) {
      return;
    }
    if (!server->stopping_) {
      call->store(IN_CALL);
      receiver->PerformKeepaliveChecks();
      int inCall = IN_CALL;
      // The object may have been released inside this call (a release that arrived while it
      // called out to the debugger); then nothing of it may be touched any more.
      if (!call->compare_exchange_strong(inCall, BETWEEN_CALLS)) {
        return;
      }
    }
    receiver.Reset();
    if (!server->PauseBetweenRounds()) {
      return;
    }
  }
}

bool CExdiServer::PauseBetweenRounds() const {
  return WaitForSingleObject(notificationWake_.get(), NOTIFICATION_PAUSE_MS) == WAIT_TIMEOUT;
}

void CExdiServer::JoinNotificationThread() noexcept {
  if (!notificationThread_) {
    return;
  }
  SetEvent(notificationWake_.get());
  int inCall = IN_CALL;
  if (notificationCall_->compare_exchange_strong(inCall, OBJECT_GONE)) {
    // The thread is inside its call into this object: this release may run within that call,
    // which cannot return before the release does, or the call waits to be served. Either way
    // the thread is told and ends by itself without touching the object.
    notificationThread_.reset();
    return;
  }
  HANDLE thread = notificationThread_.get();
  DWORD index = 0;
  // In the object's single-threaded apartment this serves the calls the thread may be waiting
  // for; outside an apartment it cannot, and there is no call to serve.
  if (FAILED(CoWaitForMultipleHandles(0, INFINITE, 1, &thread, &index))) {
    WaitForSingleObject(thread, INFINITE);
  }
  notificationThread_.reset();
}

void CExdiServer::ExcludeSecureEnclave() {
  uint64_t featureControl = 0;
  if (!_readMsr(MSR_FEATURE_CONTROL, &featureControl) ||
      (featureControl & FEATURE_CONTROL_ENCLAVE_ENABLE) == 0) {
    return;
  }
  uint64_t base = 0;
  uint64_t mask = 0;
  uint32_t highestLeaf = 0;
  if (!_readMsr(MSR_ENCLAVE_RANGE_BASE, &base) || !_readMsr(MSR_ENCLAVE_RANGE_MASK, &mask) ||
      !_readCpuid(CPUID_HIGHEST_EXTENDED_LEAF, 0, VESK_CPUID_EAX, &highestLeaf) ||
      highestLeaf < CPUID_ADDRESS_SIZES) {
    return;
  }
  uint32_t addressSizes = 0;
  if (!_readCpuid(CPUID_ADDRESS_SIZES, 0, VESK_CPUID_EAX, &addressSizes)) {
    return;
  }
  const uint32_t width = addressSizes & 0xFF;
  const uint64_t widthMask = width >= 64 ? ~0ull : (1ull << width) - 1;
  const uint64_t begin = base & widthMask & ENCLAVE_ADDRESS_BITS;
  const uint64_t end = (mask & widthMask & ENCLAVE_ADDRESS_BITS) | begin;
  dmaHelper_->SetExcludedRange(begin, end);
  // A step of FinalConstruct's DMA set-up, so its line carries that operation's name.
  EXDI_LOG_AS(1, "CExdiServer::FinalConstruct")
      << "CORRA enclave located in range " << std::hex << begin << "," << end;
}

void CExdiServer::RenewDmaPageMap() {
  dmaPageMap_ = std::make_unique<BlockBitmap>(DMA_MAP_GIB, DMA_BLOCK_SIZE);
}

void CExdiServer::ForgetDmaWindow() {
  dmaWindow_.reset();
}

void CExdiServer::ForgetDmaReads() {
  ForgetDmaWindow();
  // Only a map made at connection is renewed: DMA set up later would skip the secure-enclave
  // exclusion, which only the connection reads.
  if (dmaPageMap_) {
    RenewDmaPageMap();
  }
}

void CExdiServer::ClearSessionBreakpoints() {
  // Also those whose objects the debugger still holds: a target must never stop at a breakpoint
  // of a session that is gone. The objects then set nothing more.
  const bool runAgain = breakpoints_->AnyOnTarget() && HaltRunningTargetForClears();
  breakpoints_->ClearAll();
  // The target goes on as it was when the session ended.
  if (runAgain && gate_->ExecuteKolt(&CKOLT::Go, nullptr) != KOLT_OK) {
    EXDI_LOG_AT(2) << "Failed to run the target again after taking the session's breakpoints off "
                      "it. Error: "
                   << gate_->GetLastErrorText();
  }
}

bool CExdiServer::HaltRunningTargetForClears() {
  const auto deadline = std::chrono::steady_clock::now() + SESSION_END_HALT_BOUND;
  kolt_s_state status{};
  if (!ReadStatus(*gate_, status) ||
      (status.runState != KOLT_RUNSTATE_RUNNING && status.runState != KOLT_RUNSTATE_REQUESTED)) {
    return false;
  }
  // A halt the target took may not be seen yet: the target then reads running, but it is only
  // waited for, and stays halted.
  const bool halting = haltAsked_;
  if (!halting && gate_->ExecuteKolt(&CKOLT::Stop) != KOLT_OK) {
    EXDI_LOG_AT(2) << "Failed to halt the running target to take the session's breakpoints off "
                      "it. Error: "
                   << gate_->GetLastErrorText();
    return false;
  }
  if (!ServeCallsBefore(
          deadline, [&] { return ReadStatus(*gate_, status) && ReadsEveryThreadHalted(status); })) {
    EXDI_LOG_AT(2) << "The target did not halt within " << SESSION_END_HALT_BOUND.count()
                   << " ms to take the session's breakpoints off it";
  }
  // Run again also after a halt too late for the clears: it may still come.
  return !halting;
}

void CExdiServer::FinalRelease() {
  // The library refuses every call once disconnected, so the DMA window is freed before.
  dmaWindow_.reset();
  stopping_ = true;
  if (receiverForwarder_) {
    receiverForwarder_->Detach();
  }
  // The gate turns only the target-control failure into a result; whatever else the
  // disconnection throws (an allocation failure) must not keep the notification thread running
  // on an object about to be destroyed, and nobody above this would do anything with it.
  try {
    ClearSessionBreakpoints();
    gate_->ExecuteKolt(&CKOLT::DisConnect);
  } catch (...) {
  }
  connected_ = false;
  JoinNotificationThread();
}

void* CExdiServer::InterfaceFor(REFIID iid) noexcept {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IeXdiServer3)) {
    return static_cast<IeXdiServer3*>(this);
  }
  if (IsEqualIID(iid, IID_IeXdiX86_64Context3)) {
    return static_cast<IeXdiX86_64Context3*>(this);
  }
  if (IsEqualIID(iid, IID_IeXdiX86ExContext3)) {
    return static_cast<IeXdiX86ExContext3*>(this);
  }
  if (IsEqualIID(iid, IID_IAsynchronousCommandNotificationReceiver)) {
    return static_cast<IAsynchronousCommandNotificationReceiver*>(this);
  }
  return nullptr;
}

STDMETHODIMP CExdiServer::PerformKeepaliveChecks() noexcept {
  // While the object is released nothing is checked: the release may be serving this very call.
  if (stopping_ || !keepalive_) {
    return S_FALSE;
  }
  // The calls out to the debugger let this apartment serve other calls meanwhile, the debugger's
  // last release among them: the object stays until this check is done.
  const exdivesk::com::ComPtr<IUnknown> self(static_cast<IeXdiServer3*>(this));
  // Held for the call: the debugger may set another keepalive meanwhile, which releases this one.
  const exdivesk::com::ComPtr<IeXdiKeepaliveInterface3> keepalive = keepalive_;
  NotifyStatusChange();
  const HRESULT alive = keepalive->IsDebugSessionAlive();
  if (SUCCEEDED(alive)) {
    return S_OK;
  }
  FreeConsole();
  bool endsHost = false;
  try {
    endsHost = EndsHostAfterLostDebugger(alive, HostExecutablePath());
  } catch (...) {
    // Without the host's name the process is left running.
  }
  if (endsHost) {
    DisconnectBeforeHostEnds();
    ExitProcess(static_cast<UINT>(alive));
  }
  return S_OK;
}

void CExdiServer::DisconnectBeforeHostEnds() noexcept {
  // No release follows: the probe is let go here, and the log pushed out, or never.
  try {
    stopping_ = true;
    // The library refuses every call once disconnected, so the DMA window is freed before.
    dmaWindow_.reset();
    ClearSessionBreakpoints();
    gate_->ExecuteKolt(&CKOLT::DisConnect);
    connected_ = false;
  } catch (...) {
    // The host ends all the same.
  }
  ExdiLogger::GetInstance().Flush();
}

STDMETHODIMP CExdiServer::NotifyRunChange(unsigned int, unsigned __int64, unsigned int) noexcept {
  EXDI_LOG_AT(5) << "E_NOTIMPL";
  return E_NOTIMPL;
}

STDMETHODIMP CExdiServer::SetKeepaliveInterface(IeXdiKeepaliveInterface3* pKeepalive) noexcept {
  if (pKeepalive == nullptr) {
    EXDI_LOG_AT(5) << "E_POINTER";
    return E_POINTER;
  }
  if (keepalive_.Get() != pKeepalive) {
    keepalive_ = exdivesk::com::ComPtr<IeXdiKeepaliveInterface3>(pKeepalive);
  }
  return S_OK;
}

bool CExdiServer::_readMsr(uint32_t index, uint64_t* value) {
  kolt_struct_s_kuextreg request{};
  request.Instruction = 1;
  request.msr.msrIndex = index;
  kolt_u_regval read{};
  if (gate_->ExecuteKolt(&CKOLT::ReadKUExtendedRegister, &request, &read) != KOLT_OK) {
    EXDI_LOG_AT(5) << "Failed rdmsr " << std::hex << index;
    return false;
  }
  *value = read.u64;
  return true;
}

bool CExdiServer::_readCpuid(uint32_t leaf, uint32_t subleaf, uint32_t outputRegister,
                             uint32_t* value) {
  kolt_u_regval read{};
  if (gate_->ExecuteKolt(&KOLTVESK::VESKKOLTBase::ReadCpuid,
                         static_cast<VESK_CPUID_OutputRegisters>(outputRegister), leaf, subleaf,
                         &read) != KOLT_OK) {
    EXDI_LOG_AT(5) << "Failed cpuid for eax(" << std::hex << leaf << ") ecx(" << subleaf << ")";
    return false;
  }
  *value = read.u32;
  return true;
}
