// A whole debugger session through ExdiVesk.dll alone, as the debugger holds one: the class
// factory from the DLL's export, the server's interfaces, a keepalive and a run-change callback of
// the debugger's own, run control with a breakpoint hit and a single step reported through the
// notification thread, a debugger that stops answering, and the release.
#include <gtest/gtest.h>
#include <ole2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/SafeArrayHolder.h"
#include "platform/exdi/ExdiVesk.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/ApartmentCalls.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/MemoryTestSupport.h"
#include "tests/exdi/ServerDllFixture.h"

namespace exdi_test {
namespace {

using exdivesk::com::ComPtr;
using exdivesk::com::SafeArrayHolder;

constexpr DWORD kThreadCount = 4;
// Every hardware thread's program counter differs, so that an address names its thread.
ADDRESS_TYPE RipOf(uint32_t device) {
  return VESKSIM_DEFAULT_RIP + 0x1000ull * device;
}
// Where the debugger sets its breakpoint, and the thread that reaches it (processor 2).
constexpr ADDRESS_TYPE kBreakpointAddress = 0x402340;
constexpr uint32_t kHitDevice = 3;
constexpr DWORD kHitProcessor = 2;
// A value of the second thread's rax that differs in both halves.
constexpr uint64_t kRaxOfSecondThread = 0x1122334455667788ull;

class DebuggerSessionTest : public ServerDllFixture {
 protected:
  void SetUp() override {
    ServerDllFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    PlaceThreads();
    LoadServerDll();
  }

  // Every thread at its own address, the second with a known rax.
  static void PlaceThreads() {
    for (uint32_t device = 1; device <= kThreadCount; ++device) {
      ASSERT_EQ(VeskSim_SetRegister(device, "rip", RipOf(device)), 1u);
    }
    ASSERT_EQ(VeskSim_SetRegister(2, "rax", kRaxOfSecondThread), 1u);
  }

  // One session from the creation to the debugger's last release.
  void RunSession();

  // Serves the apartment until the callback was told of a halted target; every notification
  // before it reports a running one. The halted notification, or an all-ones record on timeout.
  Notification WaitForHaltedNotification(size_t from) {
    const auto halted = [&] {
      return std::any_of(runChange_.notifications.begin() + static_cast<std::ptrdiff_t>(from),
                         runChange_.notifications.end(),
                         [](const Notification& n) { return n.status == rsHalted; });
    };
    if (!ServeCallsUntil(halted)) {
      ADD_FAILURE() << "no halted notification";
      return {static_cast<RUN_STATUS_TYPE>(-1), static_cast<HALT_REASON_TYPE>(-1), -1, ~0u, ~0u};
    }
    Notification found{};
    for (size_t i = from; i < runChange_.notifications.size(); ++i) {
      const Notification& n = runChange_.notifications[i];
      if (n.status == rsHalted) {
        found = n;
        EXPECT_EQ(i, runChange_.notifications.size() - 1) << "told more after the halt";
        break;
      }
      EXPECT_TRUE(n == (Notification{rsRunning, hrUser, 0, 0, 0}) ||
                  n == (Notification{rsRunning, hrUnknown, 0, 0, 0}))
          << testing::PrintToString(n);
    }
    return found;
  }

  // Serves the apartment until the poll told the callback that the target runs.
  bool WaitForRunningNotificationFromPoll(size_t from) {
    return ServeCallsUntil([&] {
      return std::find(runChange_.notifications.begin() + static_cast<std::ptrdiff_t>(from),
                       runChange_.notifications.end(),
                       Notification{rsRunning, hrUnknown, 0, 0, 0}) !=
             runChange_.notifications.end();
    });
  }

  // The debugger's objects outlive the server, which the fixture releases in TearDown.
  RecordingRunChange runChange_;
  RecordingKeepalive keepalive_;
};

void DebuggerSessionTest::RunSession() {
  const size_t earlier = runChange_.notifications.size();
  CreateServerThroughTheDll();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(VeskSim_IsConnected(), 1u);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);

  GLOBAL_TARGET_INFO_STRUCT info{};
  ASSERT_EQ(server_->GetTargetInfo(&info), S_OK);
  ASSERT_NE(info.szTargetName, nullptr);
  ASSERT_NE(info.szProbeName, nullptr);
  EXPECT_NE(info.szTargetName[0], L'\0');
  EXPECT_STREQ(info.szProbeName, L"Tavrel VESK Target");
  CoTaskMemFree(info.szTargetName);
  CoTaskMemFree(info.szProbeName);

  ASSERT_EQ(server_->SetKeepaliveInterface(&keepalive_), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(server_->StartNotifyingRunChg(&runChange_, &cookie), S_OK);
  EXPECT_EQ(keepalive_.HeldByOthers(), 1u);
  EXPECT_EQ(runChange_.HeldByOthers(), 1u);

  // The halted target as the debugger first sees it: no cause, the first processor.
  EXPECT_EQ(AskRunStatus(server_.Get()), (Notification{rsHalted, hrUser, RipOf(1), 0, 0}));

  // Both register views of the second processor, through the interfaces the server answers.
  {
    ComPtr<IeXdiX86_64Context3> context64;
    ASSERT_EQ(server_->QueryInterface(IID_IeXdiX86_64Context3, context64.PutVoid()), S_OK);
    CONTEXT_X86_64 wide{};
    wide.RegGroupSelection.fControlRegs = TRUE;
    wide.RegGroupSelection.fIntegerRegs = TRUE;
    ASSERT_EQ(context64->GetContext(1, &wide), S_OK);
    EXPECT_EQ(wide.Rip, RipOf(2));
    EXPECT_EQ(wide.Rax, kRaxOfSecondThread);
    EXPECT_EQ(wide.SegCs, 0x10u);

    ComPtr<IeXdiX86ExContext3> context32;
    ASSERT_EQ(server_->QueryInterface(IID_IeXdiX86ExContext3, context32.PutVoid()), S_OK);
    CONTEXT_X86_EX narrow{};
    narrow.RegGroupSelection.fControlRegs = TRUE;
    narrow.RegGroupSelection.fIntegerRegs = TRUE;
    ASSERT_EQ(context32->GetContext(1, &narrow), S_OK);
    EXPECT_EQ(narrow.Eip, static_cast<DWORD>(RipOf(2)));
    EXPECT_EQ(narrow.Eax, static_cast<DWORD>(kRaxOfSecondThread));
  }

  // Code bytes at the breakpoint's address (the low memory is mapped one to one).
  const uint8_t code[] = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83, 0xEC, 0x20};
  VeskSim_WritePhysical(kBreakpointAddress, code, sizeof(code));
  {
    SafeArrayHolder bytes;
    ASSERT_EQ(server_->ReadVirtualMemory(kBreakpointAddress, sizeof(code), bytes.Put()), S_OK);
    ASSERT_EQ(exdivesk::com::SafeArrayElementCount(bytes.Get()), sizeof(code));
    EXPECT_EQ(std::memcmp(bytes.Get()->pvData, code, sizeof(code)), 0);
  }

  DWORD processors = 0;
  ASSERT_EQ(server_->GetNumberOfProcessors(&processors), S_OK);
  EXPECT_EQ(processors, kThreadCount);

  // A breakpoint, a run, and the third processor reaching the breakpoint.
  ComPtr<IeXdiCodeBreakpoint3> breakpoint;
  ASSERT_EQ(
      server_->AddCodeBreakpoint(kBreakpointAddress, cbptSW, mtVirtual, 0, 0, breakpoint.Put()),
      S_OK);
  ASSERT_TRUE(breakpoint);
  EXPECT_EQ(VeskSim_LiveBreakpoints(kHitDevice), 1u);

  ASSERT_EQ(server_->Run(), S_OK);
  ASSERT_EQ(runChange_.notifications.size(), earlier + 1);
  ASSERT_EQ(runChange_.notifications.back(), (Notification{rsRunning, hrUser, 0, 0, 0}));
  ASSERT_TRUE(WaitForRunningNotificationFromPoll(earlier));
  ASSERT_EQ(VeskSim_IsHalted(kHitDevice), 0u);
  ASSERT_EQ(VeskSim_SetRegister(kHitDevice, "rip", kBreakpointAddress), 1u);
  ASSERT_NE(VeskSim_HitAddress(kHitDevice, kBreakpointAddress), 0u);
  EXPECT_EQ(WaitForHaltedNotification(earlier),
            (Notification{rsHalted, hrBp, kBreakpointAddress, 0, kHitProcessor}));

  // One step of the processor that stopped: reported where it ended.
  size_t before = runChange_.notifications.size();
  ASSERT_EQ(server_->DoSingleStep(kHitProcessor), S_OK);
  EXPECT_EQ(runChange_.notifications.size(), before + 1);
  EXPECT_EQ(WaitForHaltedNotification(before),
            (Notification{rsHalted, hrStep, kBreakpointAddress + 1, 0, kHitProcessor}));

  // The breakpoint leaves the target: running past it stops nowhere.
  EXPECT_EQ(server_->DelCodeBreakpoint(breakpoint.Get()), S_OK);
  breakpoint.Reset();
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
  before = runChange_.notifications.size();
  ASSERT_EQ(server_->Run(), S_OK);
  ASSERT_TRUE(WaitForRunningNotificationFromPoll(before));
  ASSERT_EQ(VeskSim_SetRegister(kHitDevice, "rip", kBreakpointAddress), 1u);
  EXPECT_EQ(VeskSim_HitAddress(kHitDevice, kBreakpointAddress), 0u);

  // The debugger stops answering (outside the surrogate host): the server goes on polling and
  // reporting, and the debugger's break halts the target.
  keepalive_.answer = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  const int checksBefore = keepalive_.checks.load();
  ASSERT_TRUE(ServeCallsUntil([&] { return keepalive_.checks.load() >= checksBefore + 2; }));
  before = runChange_.notifications.size();
  ASSERT_EQ(server_->Halt(), S_OK);
  // No thread stopped for a cause of its own: the first processor is reported.
  EXPECT_EQ(WaitForHaltedNotification(before), (Notification{rsHalted, hrUser, RipOf(1), 0, 0}));
  for (uint32_t device = 1; device <= kThreadCount; ++device) {
    EXPECT_EQ(VeskSim_IsHalted(device), 1u) << device;
  }
  EXPECT_EQ(runChange_.callsOffTheComThread.load(), 0);

  // The debugger's last release: its objects are let go, the library disconnected, the module
  // free to unload (no state tracker is left either), nothing of the library's left alive.
  server_.Reset();
  EXPECT_EQ(runChange_.HeldByOthers(), 0u);
  EXPECT_EQ(keepalive_.HeldByOthers(), 0u);
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  EXPECT_EQ(canUnloadNow_(), S_OK);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
  EXPECT_EQ(VeskSim_LiveBitData(), 0u);
}

TEST_F(DebuggerSessionTest, BreakpointStepHaltAndALostDebuggerThroughTheDll) {
  RunSession();
}

TEST_F(DebuggerSessionTest, TheHostUnloadsTheDllAndTheDebuggerConnectsAgain) {
  RunSession();
  ASSERT_FALSE(HasFatalFailure());
  // The host frees the module it was told it may unload: nothing of the first session runs in
  // it any more.
  UnloadServerDll();
  LoadServerDll();
  ASSERT_FALSE(HasFatalFailure());
  // The probe keeps its state between the sessions; only the threads are placed again.
  PlaceThreads();
  keepalive_.answer = S_OK;
  RunSession();
  ASSERT_FALSE(HasFatalFailure());
  // And once more with the module kept loaded.
  PlaceThreads();
  RunSession();
}

// The DMA read cache as the debugger meets it: a page it reads, the bytes it writes into it (the
// way it patches code), the page read again; and a breakpoint it lets go of without deleting it.
TEST_F(DebuggerSessionTest, AWriteIsReadBackWithDmaOnAndAReleasedBreakpointLeavesTheTarget) {
  // Present before the server connects, gone after the test.
  const ScopedEnvironmentVariable dmaEnabled("PELM_DMA_ENABLED", "1");
  constexpr DWORD kPage = 4096;
  const ADDRESS_TYPE page = kBreakpointAddress & ~ADDRESS_TYPE{kPage - 1};
  const std::vector<uint8_t> before(kPage, 0xCC);
  VeskSim_WritePhysical(page, before.data(), kPage);
  CreateServerThroughTheDll();
  ASSERT_FALSE(HasFatalFailure());
  const auto readPage = [&] {
    SAFEARRAY* bytes = nullptr;
    EXPECT_EQ(server_->ReadPhysicalMemoryOrPeriphIO(page, astPhysicalMemory, kPage, &bytes), S_OK);
    return TakeBytes(bytes);
  };
  ASSERT_EQ(readPage(), before);
  ASSERT_EQ(VeskSim_LiveSharedMemory(), 1u) << "the page came by DMA";

  // The low memory is mapped one to one: the virtual write lands in the page just read.
  const uint8_t patch[] = {0x90, 0x90, 0xEB, 0xFE};
  {
    const SafeArrayHolder bytes = SafeArrayHolder::ByteVector(patch, sizeof(patch));
    DWORD written = 0;
    ASSERT_EQ(server_->WriteVirtualMemory(kBreakpointAddress, bytes.Get(), &written), S_OK);
    EXPECT_EQ(written, sizeof(patch));
  }
  std::vector<uint8_t> expected = before;
  std::copy(std::begin(patch), std::end(patch),
            expected.begin() + static_cast<std::ptrdiff_t>(kBreakpointAddress - page));
  EXPECT_EQ(readPage(), expected);
  EXPECT_EQ(readPage(), expected) << "and again from the window";

  // A breakpoint the debugger releases without deleting it: the target must not stop there.
  {
    ComPtr<IeXdiCodeBreakpoint3> breakpoint;
    ASSERT_EQ(
        server_->AddCodeBreakpoint(kBreakpointAddress, cbptHW, mtVirtual, 0, 0, breakpoint.Put()),
        S_OK);
    ASSERT_TRUE(breakpoint);
    EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), kThreadCount);
  }
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
  ASSERT_EQ(server_->Run(), S_OK);
  ASSERT_TRUE(ServeCallsUntil([] { return VeskSim_IsHalted(kHitDevice) == 0; }));
  ASSERT_EQ(VeskSim_SetRegister(kHitDevice, "rip", kBreakpointAddress), 1u);
  EXPECT_EQ(VeskSim_HitAddress(kHitDevice, kBreakpointAddress), 0u);
  ASSERT_EQ(server_->Halt(), S_OK);

  server_.Reset();
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  EXPECT_EQ(VeskSim_LiveSharedMemory(), 0u);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

// Run control as the debugger drives it when a hit halts only the thread that hit (the others
// run on until the server halts them): each stop reaches the debugger, also one equal to the
// last, and GetRunStatus then answers what it was told.
TEST_F(DebuggerSessionTest, EveryStopIsToldAndGetRunStatusAnswersWhatTheDebuggerWasTold) {
  VeskSim_SetHitHaltsOthers(0);
  CreateServerThroughTheDll();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(server_->SetKeepaliveInterface(&keepalive_), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(server_->StartNotifyingRunChg(&runChange_, &cookie), S_OK);
  const Notification first = WaitForHaltedNotification(0);
  EXPECT_EQ(first, (Notification{rsHalted, hrUser, RipOf(1), 0, 0}));
  EXPECT_EQ(AskRunStatus(server_.Get()), first);

  // The third processor, not the current one, reaches the breakpoint; only it halts, the server
  // halts the others and tells the breakpoint's stop.
  ComPtr<IeXdiCodeBreakpoint3> breakpoint = [this] {
    ComPtr<IeXdiCodeBreakpoint3> made;
    EXPECT_EQ(server_->AddCodeBreakpoint(kBreakpointAddress, cbptSW, mtVirtual, 0, 0, made.Put()),
              S_OK);
    return made;
  }();
  ASSERT_TRUE(breakpoint);
  const Notification atBreakpoint{rsHalted, hrBp, kBreakpointAddress, 0, kHitProcessor};
  const auto hit = [] {
    ASSERT_EQ(VeskSim_SetRegister(kHitDevice, "rip", kBreakpointAddress), 1u);
    ASSERT_NE(VeskSim_HitAddress(kHitDevice, kBreakpointAddress), 0u);
    ASSERT_EQ(VeskSim_IsHalted(1), 0u);
  };
  size_t before = runChange_.notifications.size();
  ASSERT_EQ(server_->Run(), S_OK);
  ASSERT_TRUE(WaitForRunningNotificationFromPoll(before));
  hit();
  EXPECT_EQ(WaitForHaltedNotification(before), atBreakpoint);
  for (uint32_t device = 1; device <= kThreadCount; ++device) {
    EXPECT_EQ(VeskSim_IsHalted(device), 1u) << device;
  }
  EXPECT_EQ(AskRunStatus(server_.Get()), atBreakpoint);

  // The same breakpoint hit again before any poll saw the target run.
  before = runChange_.notifications.size();
  ASSERT_EQ(server_->Run(), S_OK);
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  hit();
  EXPECT_EQ(WaitForHaltedNotification(before), atBreakpoint);

  // Two single steps in a row.
  for (ADDRESS_TYPE step = 1; step <= 2; ++step) {
    before = runChange_.notifications.size();
    ASSERT_EQ(server_->DoSingleStep(kHitProcessor), S_OK);
    EXPECT_EQ(WaitForHaltedNotification(before),
              (Notification{rsHalted, hrStep, kBreakpointAddress + step, 0, kHitProcessor}));
  }

  // The debugger breaks in while the processor that hit the breakpoint is stopped and the others
  // run, after it read that processor's registers.
  before = runChange_.notifications.size();
  ASSERT_EQ(server_->Run(), S_OK);
  ASSERT_TRUE(WaitForRunningNotificationFromPoll(before));
  hit();
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  {
    ComPtr<IeXdiX86_64Context3> context;
    ASSERT_EQ(server_->QueryInterface(IID_IeXdiX86_64Context3, context.PutVoid()), S_OK);
    CONTEXT_X86_64 registers{};
    registers.RegGroupSelection.fControlRegs = TRUE;
    ASSERT_EQ(context->GetContext(kHitProcessor, &registers), S_OK);
    EXPECT_EQ(registers.Rip, static_cast<ULONGLONG>(kBreakpointAddress));
  }
  ASSERT_EQ(VeskSim_IsHalted(1), 0u);
  ASSERT_EQ(server_->Halt(), S_OK);
  for (uint32_t device = 1; device <= kThreadCount; ++device) {
    EXPECT_EQ(VeskSim_IsHalted(device), 1u) << device;
  }
  EXPECT_EQ(WaitForHaltedNotification(before), atBreakpoint);
  EXPECT_EQ(runChange_.callsOffTheComThread.load(), 0);

  EXPECT_EQ(server_->DelCodeBreakpoint(breakpoint.Get()), S_OK);
  breakpoint.Reset();
  EXPECT_EQ(server_->StopNotifyingRunChg(cookie), S_OK);
  server_.Reset();
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

}  // namespace
}  // namespace exdi_test
