// A debugging session leaves nothing behind: sessions in a row through ExdiVesk.dll, as a debugger
// opens and closes them in one process, each ending with no thread, tracker, callback or library
// object of its own left; and a host that unloads the module at once after a release that had to
// leave the notification thread to end by itself.
#include <gtest/gtest.h>
#include <ole2.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/com/ComPtr.h"
#include "platform/exdi/ExdiVesk.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/ApartmentCalls.h"
#include "tests/exdi/CountingReceiver.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/ServerDllFixture.h"
#include "tests/exdi/TestComObject.h"
#include "tests/support/HeldLibraryCall.h"

namespace exdi_test {
namespace {

using exdivesk::com::ComPtr;

constexpr int kSessionsInARow = 10;
constexpr uint32_t kEventKinds = 5;
// The debugger's breakpoint, and the thread that reaches it (processor 2).
constexpr ADDRESS_TYPE kBreakpointAddress = 0x402340;
constexpr uint32_t kHitDevice = 3;

// The threads of this process now.
int ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return -1;
  }
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
      ++count;
    }
  }
  CloseHandle(snapshot);
  return count;
}

// One call into this apartment from a thread of the multithreaded one, served here: the process's
// COM machinery starts the threads it keeps for such calls.
bool CallThisApartmentFromAnother(CountingReceiver& receiver) {
  const int callsBefore = receiver.calls.load();
  IStream* stream = nullptr;
  if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IAsynchronousCommandNotificationReceiver,
                                                   &receiver, &stream))) {
    return false;
  }
  const bool ended = RunInTheMultithreadedApartment(
      [stream] {
        ComPtr<IAsynchronousCommandNotificationReceiver> proxy;
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(
                stream, IID_IAsynchronousCommandNotificationReceiver, proxy.PutVoid()))) {
          proxy->PerformKeepaliveChecks();
        }
      },
      std::chrono::seconds(10));
  return ended && receiver.calls.load() == callsBefore + 1;
}

class SessionLifetimeTest : public ServerDllFixture {
 protected:
  void SetUp() override {
    ServerDllFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    // The simulator's delivery thread and the process's COM threads live as long as the
    // process: both are started before anything is counted.
    VeskSim_SetEventThreads(1, 0);
    ASSERT_TRUE(CallThisApartmentFromAnother(warmUp_));
    const uint8_t code[] = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83, 0xEC, 0x20};
    VeskSim_WritePhysical(kBreakpointAddress, code, sizeof(code));
    LoadServerDll();
  }

  void CreateServer() { CreateServerThroughTheDll(); }

  // Serves the apartment until the callback was told of a halt for the reason.
  bool TellsHalted(HALT_REASON_TYPE reason) {
    return ServeCallsUntil([&] {
      return !runChange_.notifications.empty() &&
             runChange_.notifications.back().status == rsHalted &&
             runChange_.notifications.back().reason == reason;
    });
  }

  // Serves the apartment until every event the simulator sent is delivered and a whole keepalive
  // round has read the status after that (a status read waits for the trackers' queues): every
  // tracker then stands where the target does and takes the next operation.
  bool TrackersSettled() {
    if (VeskSim_WaitForEventQuiescence(5000) != 1u) {
      return false;
    }
    const int checks = keepalive_.checks.load();
    return ServeCallsUntil([&] { return keepalive_.checks.load() >= checks + 2; });
  }

  // One session: creation through the class factory, the debugger's callbacks, a breakpoint
  // that a run reaches, a run that the debugger halts, and the last release.
  void RunSession();
  // What a session must not leave behind once its server is released.
  void ExpectNothingLeft(int threadsBefore);

  // Outlives the apartment, which releases what the warm-up call left.
  static inline CountingReceiver warmUp_;
  // The debugger's objects outlive the server, which the fixture releases in TearDown.
  RecordingRunChange runChange_;
  RecordingKeepalive keepalive_;
};

void SessionLifetimeTest::RunSession() {
  CreateServer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(server_->SetKeepaliveInterface(&keepalive_), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(server_->StartNotifyingRunChg(&runChange_, &cookie), S_OK);

  {
    ComPtr<IeXdiCodeBreakpoint3> breakpoint;
    ASSERT_EQ(
        server_->AddCodeBreakpoint(kBreakpointAddress, cbptSW, mtVirtual, 0, 0, breakpoint.Put()),
        S_OK);
    ASSERT_TRUE(breakpoint);
    ASSERT_EQ(server_->Run(), S_OK);
    ASSERT_TRUE(TrackersSettled());
    ASSERT_EQ(VeskSim_SetRegister(kHitDevice, "rip", kBreakpointAddress), 1u);
    ASSERT_NE(VeskSim_HitAddress(kHitDevice, kBreakpointAddress), 0u);
    ASSERT_TRUE(TellsHalted(hrBp));
    ASSERT_TRUE(TrackersSettled());
    ASSERT_EQ(server_->DelCodeBreakpoint(breakpoint.Get()), S_OK);
  }

  ASSERT_EQ(server_->Run(), S_OK);
  ASSERT_TRUE(TrackersSettled());
  ASSERT_EQ(server_->Halt(), S_OK);
  ASSERT_TRUE(TellsHalted(hrUser));
  ASSERT_TRUE(TrackersSettled());

  server_.Reset();
}

void SessionLifetimeTest::ExpectNothingLeft(int threadsBefore) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  // The notification thread and every tracker's worker were joined by the release.
  EXPECT_TRUE(ServeCallsUntil([&] { return ProcessThreadCount() == threadsBefore; },
                              std::chrono::seconds(5)))
      << ProcessThreadCount() << " threads, " << threadsBefore << " before";
  for (uint32_t kind = 0; kind < kEventKinds; ++kind) {
    EXPECT_EQ(VeskSim_SubscriberCount(kind), 0u) << "event kind " << kind;
  }
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
  EXPECT_EQ(VeskSim_LiveBitData(), 0u);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  EXPECT_EQ(keepalive_.references.load(), 1u);
  EXPECT_EQ(runChange_.references.load(), 1u);
}

TEST_F(SessionLifetimeTest, SessionsInARowThenAnUnloadAndOneMore) {
  const int threadsBefore = ProcessThreadCount();
  ASSERT_GT(threadsBefore, 0);
  for (int session = 1; session <= kSessionsInARow; ++session) {
    RunSession();
    ASSERT_FALSE(HasFatalFailure()) << "session " << session;
    ExpectNothingLeft(threadsBefore);
    ASSERT_FALSE(HasFailure()) << "session " << session;
  }

  UnloadServerDll();
  LoadServerDll();
  ASSERT_FALSE(HasFatalFailure());
  RunSession();
  ASSERT_FALSE(HasFatalFailure());
  ExpectNothingLeft(threadsBefore);
}

TEST_F(SessionLifetimeTest, ABreakpointObjectKeepsTheModuleUntilItsRelease) {
  const int threadsBefore = ProcessThreadCount();
  CreateServer();
  ASSERT_FALSE(HasFatalFailure());
  ComPtr<IeXdiCodeBreakpoint3> breakpoint;
  ASSERT_EQ(
      server_->AddCodeBreakpoint(kBreakpointAddress, cbptSW, mtVirtual, 0, 0, breakpoint.Put()),
      S_OK);
  server_.Reset();
  // The breakpoint object shares the target-control object, and with it the trackers.
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  breakpoint.Reset();
  EXPECT_EQ(canUnloadNow_(), S_OK);
  EXPECT_TRUE(ServeCallsUntil([&] { return ProcessThreadCount() == threadsBefore; },
                              std::chrono::seconds(5)));
}

// One processor's library call does not return: the debugger's questions about the others are
// answered at once, before and after a reconfiguration replaces that processor's tracker, and
// once the call returns the session still leaves nothing behind.
TEST_F(SessionLifetimeTest, ACallThatDoesNotReturnHoldsUpOnlyItsOwnProcessor) {
  constexpr uint32_t kStuckDevice = 2;
  const int threadsBefore = ProcessThreadCount();
  CreateServer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(server_->SetKeepaliveInterface(&keepalive_), S_OK);
  ASSERT_TRUE(TrackersSettled());

  // The next register read of the stuck processor's tracker, that of a halt, waits in the
  // library until the test lets it return.
  const uint32_t gate = exdivesk::test::HoldNextCallOf(kStuckDevice, VESK_SERVICE_REGISTER);
  VESK_RunControlEvent halt{};
  halt.did = kStuckDevice;
  halt.type = VESK_RunControlEvent_Type_Halt;
  VeskSim_InjectRunControlEvent(&halt, nullptr);
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 5000), 1u);

  ComPtr<IeXdiX86_64Context3> context;
  ASSERT_EQ(server_->QueryInterface(IID_IeXdiX86_64Context3, context.PutVoid()), S_OK);
  // A status copy waits at most 200 ms for a tracker that does not answer.
  const auto answersAtOnce = [&](DWORD processor) {
    const auto began = std::chrono::steady_clock::now();
    CONTEXT_X86_64 registers{};
    registers.RegGroupSelection.fIntegerRegs = TRUE;
    registers.RegGroupSelection.fControlRegs = TRUE;
    EXPECT_EQ(context->GetContext(processor, &registers), S_OK) << "processor " << processor;
    AskRunStatus(server_.Get());
    return std::chrono::steady_clock::now() - began < std::chrono::seconds(1);
  };
  EXPECT_TRUE(answersAtOnce(0));
  EXPECT_TRUE(answersAtOnce(2));

  VeskSim_Reconfigure(nullptr, nullptr, 1, 0);
  const bool reloaded = VeskSim_WaitForEventQuiescence(5000) == 1u;
  EXPECT_TRUE(reloaded) << "the reload waited for the call";
  EXPECT_EQ(VeskSim_BlockedCount(gate), 1u);
  EXPECT_TRUE(answersAtOnce(0));
  EXPECT_TRUE(answersAtOnce(kStuckDevice - 1)) << "the stuck processor's new tracker";

  VeskSim_ReleaseRule(gate);
  ASSERT_TRUE(reloaded);
  ASSERT_TRUE(TrackersSettled());
  context.Reset();
  server_.Reset();
  ExpectNothingLeft(threadsBefore);
}

TEST_F(SessionLifetimeTest, AReleaseInsideTheNotificationThreadsCallThenAnUnloadAtOnce) {
  const int threadsBefore = ProcessThreadCount();
  CreateServer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(server_->SetKeepaliveInterface(&keepalive_), S_OK);
  ASSERT_TRUE(ServeCallsUntil([&] { return keepalive_.checks.load() >= 1; }));
  // The debugger's last release arrives while the check the thread asked for waits for the
  // debugger: the release cannot wait for the thread, which ends by itself.
  bool released = false;
  keepalive_.duringCheck = [&] {
    server_.Reset();
    released = true;
  };
  ASSERT_TRUE(ServeCallsUntil([&] { return released; }));
  // The host unloads the module without asking: the thread keeps it mapped until its very end.
  ASSERT_TRUE(FreeLibrary(std::exchange(dll_, nullptr)));
  EXPECT_TRUE(ServeCallsUntil([] { return GetModuleHandleW(L"ExdiVesk.dll") == nullptr; }));
  EXPECT_TRUE(ServeCallsUntil([&] { return ProcessThreadCount() == threadsBefore; },
                              std::chrono::seconds(5)))
      << ProcessThreadCount() << " threads, " << threadsBefore << " before";
  EXPECT_EQ(keepalive_.references.load(), 1u);
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
}

}  // namespace
}  // namespace exdi_test
