// The keepalive checks and the notification thread that asks for them on the server's COM thread,
// and how releasing the server ends that thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "exdi/ComThreadReceiverHolder.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/ApartmentCalls.h"
#include "tests/exdi/CountingReceiver.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/HangGuard.h"
#include "tests/exdi/ServerSimFixture.h"
#include "tests/exdi/ServerTypeLibraryClaim.h"
#include "tests/exdi/TestComObject.h"

namespace exdi_test {
namespace {

// A call from another apartment waits in this thread's queue.
bool CallWaitsForThisApartment() {
  return HIWORD(GetQueueStatus(QS_POSTMESSAGE | QS_SENDMESSAGE)) != 0;
}

// The keepalive interfaces outlive the server, which the fixture releases last.
class ServerNotificationTest : public ServerSimFixture {
 protected:
  RecordingKeepalive keepalive;
  RecordingKeepalive otherKeepalive;
  RecordingRunChange runChange;
};

TEST_F(ServerNotificationTest, WithoutKeepaliveTheCheckAnswersFalse) {
  CreateServerOrFail();
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_FALSE);
}

TEST_F(ServerNotificationTest, RunStateIsReportedOnlyOnceTheDebuggerSetItsKeepalive) {
  CreateServerOrFail();
  DWORD cookie = 0;
  ASSERT_EQ(Server()->StartNotifyingRunChg(&runChange, &cookie), S_OK);
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_FALSE);
  EXPECT_EQ(runChange.notifications.size(), 0u);

  ASSERT_EQ(Server()->SetKeepaliveInterface(&keepalive), S_OK);
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  // The first poll reports the halted target; an unchanged one reports nothing.
  EXPECT_EQ(runChange.notifications.size(), 1u);
  ASSERT_FALSE(runChange.notifications.empty());
  EXPECT_EQ(runChange.notifications.back().status, rsHalted);
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(runChange.notifications.size(), 1u);
  EXPECT_EQ(keepalive.checks.load(), 2);
}

TEST_F(ServerNotificationTest, SetKeepaliveInterfaceHoldsOneReferenceOfTheLatest) {
  CreateServerOrFail();
  EXPECT_EQ(Server()->SetKeepaliveInterface(nullptr), E_POINTER);
  EXPECT_TRUE(Logged("E_POINTER"));

  RecordingKeepalive& first = keepalive;
  RecordingKeepalive& second = otherKeepalive;
  ASSERT_EQ(Server()->SetKeepaliveInterface(&first), S_OK);
  EXPECT_EQ(first.references.load(), 2u);
  // The interface already held: neither a new reference nor a dropped one.
  ASSERT_EQ(Server()->SetKeepaliveInterface(&first), S_OK);
  EXPECT_EQ(first.references.load(), 2u);
  ASSERT_EQ(Server()->SetKeepaliveInterface(&second), S_OK);
  EXPECT_EQ(first.references.load(), 1u);
  EXPECT_EQ(second.references.load(), 2u);
  // A null argument leaves the one held.
  EXPECT_EQ(Server()->SetKeepaliveInterface(nullptr), E_POINTER);
  EXPECT_EQ(second.references.load(), 2u);

  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(first.checks.load(), 0);
  EXPECT_EQ(second.checks.load(), 1);
  ReleaseServer();
  EXPECT_EQ(second.references.load(), 1u);
}

// The debugger sets another keepalive while the server's check waits for the one it holds: the
// check keeps its own reference until the call returns, and the next check asks the new one.
TEST_F(ServerNotificationTest, AKeepaliveReplacedDuringItsOwnCheckIsHeldUntilTheCheckReturns) {
  CreateServerOrFail();
  RecordingKeepalive& first = keepalive;
  RecordingKeepalive& second = otherKeepalive;
  ASSERT_EQ(Server()->SetKeepaliveInterface(&first), S_OK);
  ULONG heldDuringTheCheck = 0;
  first.duringCheck = [&] {
    EXPECT_EQ(Server()->SetKeepaliveInterface(&second), S_OK);
    heldDuringTheCheck = first.HeldByOthers();
  };
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(heldDuringTheCheck, 1u);
  EXPECT_EQ(first.HeldByOthers(), 0u);
  EXPECT_EQ(second.HeldByOthers(), 1u);
  EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  EXPECT_EQ(first.checks.load(), 1);
  EXPECT_EQ(second.checks.load(), 1);
}

TEST_F(ServerNotificationTest, LostDebuggerOutsideTheSurrogateHostLeavesTheProcessRunning) {
  CreateServerOrFail();
  ASSERT_EQ(Server()->SetKeepaliveInterface(&keepalive), S_OK);
  for (const HRESULT answer : {HRESULT_FROM_WIN32(1722), HRESULT_FROM_WIN32(1726), E_FAIL}) {
    keepalive.answer = answer;
    EXPECT_EQ(Object()->PerformKeepaliveChecks(), S_OK);
  }
  EXPECT_EQ(keepalive.checks.load(), 3);
}

// Runs a program beside this one with its output in a file of its own; its exit code and output,
// or no exit code when it does not end within the bound.
struct ProgramRun {
  std::optional<DWORD> exitCode;
  std::vector<std::string> lines;
};

ProgramRun RunProgramBesideThisOne(const std::wstring& name, const std::wstring& argument,
                                   DWORD boundMs) {
  ProgramRun run;
  // Each argument has a file of its own: the runs of several tests may overlap.
  const std::wstring outputPath =
      BesideThisProgram(name + (argument.empty() ? L"" : L"." + argument) + L".out.txt");
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE output = CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (output == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "no output file";
    return run;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION process{};
  std::wstring program = BesideThisProgram(name);
  // The command line must be writable.
  std::wstring commandLine = L"\"" + program + L"\"" + (argument.empty() ? L"" : L" " + argument);
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  CloseHandle(output);
  if (!started) {
    ADD_FAILURE() << "the program did not start: " << GetLastError();
    return run;
  }
  if (WaitForSingleObject(process.hProcess, boundMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    run.exitCode = code;
  } else {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, boundMs);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::ifstream text{std::filesystem::path(outputPath)};
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    run.lines.push_back(line);
  }
  text.close();
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(outputPath), ignored);
  return run;
}

// The surrogate host whose debugger is gone ends with the failure as its exit code, but only
// after the server took its breakpoints off the target, disconnected and flushed its log; a
// target lost during a run is halted for that and runs on.
TEST_F(ServerNotificationTest, ALostDebuggerEndsTheSurrogateHostOnceTheServerLetGoOfTheTarget) {
  struct Case {
    const wchar_t* argument;
    const char* lastLine;
  };
  const Case cases[] = {
      {L"", "log flushed, library connected: 0, breakpoints on the target: 0, halted threads: 4"},
      {L"running",
       "log flushed, library connected: 0, breakpoints on the target: 0, halted threads: 0"},
  };
  for (const Case& c : cases) {
    const std::wstring argument = c.argument;
    SCOPED_TRACE(std::string(argument.begin(), argument.end()));
    const ProgramRun run = RunProgramBesideThisOne(L"dllhost.exe", argument, 60000);
    ASSERT_TRUE(run.exitCode.has_value()) << "the host did not end";
    EXPECT_EQ(*run.exitCode, static_cast<DWORD>(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)));
    const auto check = std::find(run.lines.begin(), run.lines.end(), "keepalive check");
    ASSERT_NE(check, run.lines.end()) << testing::PrintToString(run.lines);
    // While the server was made the library was connected and the target halted; a code and a
    // data breakpoint on each of the four threads were set; the last flush, at the end, came
    // after the disconnection.
    EXPECT_NE(std::find(run.lines.begin(), check,
                        "log flushed, library connected: 1, breakpoints on the target: 0, halted "
                        "threads: 4"),
              check);
    EXPECT_NE(std::find(run.lines.begin(), check, "breakpoints set: 8"), check);
    EXPECT_EQ(std::find(run.lines.begin(), check, "target running") != check, !argument.empty());
    EXPECT_EQ(run.lines.back(), c.lastLine) << testing::PrintToString(run.lines);
  }
}

TEST(EndsHostAfterLostDebuggerTest, OnlyTheTwoRpcCodesInsideDllhost) {
  struct Case {
    HRESULT failure;
    const wchar_t* host;
    bool ends;
  };
  const Case cases[] = {
      {HRESULT_FROM_WIN32(1722), L"C:\\Windows\\System32\\dllhost.exe", true},
      {HRESULT_FROM_WIN32(1726), L"C:\\Windows\\System32\\DLLHOST.EXE", true},
      {HRESULT_FROM_WIN32(1722), L"DllHost.exe", true},
      {HRESULT_FROM_WIN32(1723), L"C:\\Windows\\System32\\dllhost.exe", false},
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), L"dllhost.exe", false},
      {E_FAIL, L"dllhost.exe", false},
      // The code alone is not enough: it must be a Win32 one.
      {MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 1722), L"dllhost.exe", false},
      {HRESULT_FROM_WIN32(1722), L"C:\\Debuggers\\windbg.exe", false},
      {HRESULT_FROM_WIN32(1722), L"C:\\dllhost.exe\\windbg.exe", false},
      {HRESULT_FROM_WIN32(1722), L"C:\\Tools\\mydllhost.exe", false},
      {HRESULT_FROM_WIN32(1722), L"C:\\Tools\\dllhost.exe.bak", false},
      {HRESULT_FROM_WIN32(1722), L"", false},
  };
  for (const Case& c : cases) {
    const std::wstring host = c.host;
    EXPECT_EQ(EndsHostAfterLostDebugger(c.failure, host), c.ends)
        << std::hex << c.failure << " " << std::string(host.begin(), host.end());
  }
}

TEST_F(ServerNotificationTest, ReceiverThatCannotBeMarshaledFailsTheCreationAndDisconnects) {
  // A thread outside every apartment cannot marshal anything.
  HRESULT created = S_OK;
  std::thread outsideCom([&] { created = CreateServer(); });
  outsideCom.join();
  EXPECT_EQ(created, E_FAIL);
  EXPECT_EQ(Object(), nullptr);
  EXPECT_TRUE(Logged("Connection to the target established."));
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
}

TEST_F(ServerNotificationTest, NotificationThreadChecksOnTheComThread) {
  CreateServerOrFail();
  ASSERT_EQ(Server()->SetKeepaliveInterface(&keepalive), S_OK);
  ASSERT_TRUE(ServeCallsUntil([&] { return keepalive.checks.load() >= 3; }));
  EXPECT_EQ(keepalive.calledOn.load(), GetCurrentThreadId());
  ReleaseServer();
  EXPECT_EQ(keepalive.references.load(), 1u);
}

TEST_F(ServerNotificationTest, ReleaseWhileTheThreadWaitsForTheComThreadEnds) {
  CreateServerOrFail();
  ASSERT_EQ(Server()->SetKeepaliveInterface(&keepalive), S_OK);
  ASSERT_TRUE(ServeCallsUntil([&] { return keepalive.checks.load() >= 1; }));
  // This thread serves nothing now: the thread's next round waits for it.
  ASSERT_TRUE(WaitUntil(CallWaitsForThisApartment));
  const int checksBefore = keepalive.checks.load();
  {
    HangGuard guard("the release", std::chrono::seconds(30));
    ReleaseServer();
  }
  // The call served during the release checked nothing.
  EXPECT_EQ(keepalive.checks.load(), checksBefore);
  EXPECT_EQ(keepalive.references.load(), 1u);
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
}

TEST_F(ServerNotificationTest, ReleaseInsideTheThreadsOwnCheckEndsTheServer) {
  CreateServerOrFail();
  ASSERT_EQ(Server()->SetKeepaliveInterface(&keepalive), S_OK);
  ASSERT_TRUE(ServeCallsUntil([&] { return keepalive.checks.load() >= 1; }));
  // The debugger's last release arrives while the check the thread asked for waits for the
  // debugger: the check finishes, then the server goes; the thread cannot be waited for there.
  std::atomic<bool> released{false};
  keepalive.duringCheck = [&] {
    ReleaseServer();
    released = true;
  };
  {
    HangGuard guard("the check with the release inside", std::chrono::seconds(30));
    ASSERT_TRUE(ServeCallsUntil([&] { return released.load(); }));
  }
  EXPECT_TRUE(
      ServeCallsUntil([&] { return keepalive.references.load() == 1 && !VeskSim_IsConnected(); }));
  const int checksAfter = keepalive.checks.load();
  EXPECT_FALSE(ServeCallsUntil([&] { return keepalive.checks.load() != checksAfter; },
                               std::chrono::milliseconds(500)));
}

TEST_F(ServerNotificationTest, ReleaseWhileTheTargetRunsDisconnectsAndEndsTheThread) {
  CreateServerOrFail();
  ASSERT_EQ(Server()->SetKeepaliveInterface(&keepalive), S_OK);
  ASSERT_TRUE(ServeCallsUntil([&] { return keepalive.checks.load() >= 1; }));
  for (std::uint32_t thread = 1; thread <= 4; ++thread) {
    VeskSim_SetHalted(thread, 0);
  }
  VeskSim_ClearCallLog();
  {
    HangGuard guard("the release", std::chrono::seconds(30));
    ReleaseServer();
  }
  EXPECT_EQ(CountOf(VESKSIM_ENTRY, VESKSIM_ENTRY_DISCONNECT), 1u);
  EXPECT_EQ(VeskSim_IsConnected(), 0u);
  EXPECT_EQ(keepalive.references.load(), 1u);
  // The thread is gone with the server: nothing asks this apartment any more.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
  const int checksAfter = keepalive.checks.load();
  EXPECT_FALSE(ServeCallsUntil([&] { return keepalive.checks.load() != checksAfter; },
                               std::chrono::milliseconds(500)));
}

// The holder over the fixture's apartment (its type library claim serves the marshaling).
class ComThreadReceiverHolderTest : public ServerSimFixture {
 protected:
  // Runs the body on a new thread in the multithreaded apartment while this apartment serves
  // the calls it makes.
  void OnOtherThread(std::function<void()> body) {
    ASSERT_TRUE(RunInTheMultithreadedApartment(std::move(body))) << "the other thread did not end";
  }
};

TEST_F(ComThreadReceiverHolderTest, EachRoundTakesTheReceiverAndLeavesItForTheNext) {
  // Outlives the apartment, which releases whatever reference a failure leaves behind.
  static CountingReceiver receiver;
  std::unique_ptr<ComThreadReceiverHolder, ComThreadReceiverHolderDeleter> holder(
      new ComThreadReceiverHolder());
  EXPECT_EQ(holder->CreatingThread(), GetCurrentThreadId());
  ASSERT_EQ(holder->Marshal(&receiver), S_OK);
  HRESULT rounds[3] = {E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED};
  OnOtherThread([&] {
    for (HRESULT& round : rounds) {
      exdivesk::com::ComPtr<IAsynchronousCommandNotificationReceiver> proxy;
      round = holder->TakeForOneRound(proxy);
      if (SUCCEEDED(round)) {
        proxy->PerformKeepaliveChecks();
      }
    }
  });
  for (const HRESULT round : rounds) {
    EXPECT_EQ(round, S_OK);
  }
  EXPECT_EQ(receiver.calls.load(), 3);
  EXPECT_TRUE(holder->HoldsStream());
  // Freed on the creating thread, the stream's marshaled reference goes too.
  holder.reset();
  EXPECT_TRUE(ServeCallsUntil([&] { return receiver.references.load() == 1; }));
}

TEST_F(ComThreadReceiverHolderTest, FreedOnAnotherThreadOnlyTheRecordGoes) {
  // Outlives the apartment, which releases the reference the stream keeps.
  static CountingReceiver receiver;
  auto* holder = new ComThreadReceiverHolder();
  ASSERT_EQ(holder->Marshal(&receiver), S_OK);
  const ULONG marshaled = receiver.references.load();
  ASSERT_GT(marshaled, 1u);
  std::thread other([holder] { ComThreadReceiverHolderDeleter()(holder); });
  other.join();
  // The stream and its reference were not touched away from their apartment.
  EXPECT_EQ(receiver.references.load(), marshaled);
}

TEST_F(ComThreadReceiverHolderTest, AnEmptyHolderFailsTheRound) {
  std::unique_ptr<ComThreadReceiverHolder, ComThreadReceiverHolderDeleter> holder(
      new ComThreadReceiverHolder());
  HRESULT round = S_OK;
  OnOtherThread([&] {
    exdivesk::com::ComPtr<IAsynchronousCommandNotificationReceiver> proxy;
    round = holder->TakeForOneRound(proxy);
  });
  EXPECT_TRUE(FAILED(round));
  EXPECT_FALSE(holder->HoldsStream());
}

}  // namespace
}  // namespace exdi_test
