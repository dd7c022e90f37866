// A stand-in for the system's surrogate host, built under its file name ("dllhost.exe"): it makes
// a server over the simulated library, as the host does for a debugger in another process, and
// sets a code and a data breakpoint the debugger then never deletes, and runs one keepalive check
// for a debugger that is gone; with the argument "running", it runs the target first. The check
// ends this process. Every flush of the EXDI log prints whether the library is still connected,
// how many breakpoints the target holds and how many of its threads are halted, so the test that
// starts this program sees what the server did before the end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <streambuf>

#include "exdi/CExdiServer.h"
#include "exdi/CExdiVESKModule.h"
#include "platform/com/ComObject.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/TestComObject.h"

namespace {

// Exit codes of the ways this program ends without the keepalive check ending it.
constexpr int kNoApartment = 10;
constexpr int kNoServer = 11;
constexpr int kHostLeftRunning = 12;
constexpr int kTargetNotRunning = 13;

// The threads of the simulator's default target.
constexpr VESK_UINT32 kThreads = 4;

VESK_UINT32 HaltedThreads() {
  VESK_UINT32 halted = 0;
  for (VESK_UINT32 thread = 1; thread <= kThreads; ++thread) {
    halted += VeskSim_IsHalted(thread) != 0 ? 1 : 0;
  }
  return halted;
}

// Keeps no text; reports every flush.
class FlushReporter final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int sync() override {
    std::printf(
        "log flushed, library connected: %u, breakpoints on the target: %u, halted threads: %u\n",
        VeskSim_IsConnected(), VeskSim_LiveBreakpoints(VESKSIM_ANY), HaltedThreads());
    std::fflush(stdout);
    return 0;
  }
};

// The debugger's keepalive, answering as a debugger that is gone.
class LostDebugger final : public exdi_test::TestComObject<IeXdiKeepaliveInterface3> {
 public:
  STDMETHOD(IsDebugSessionAlive)() noexcept override {
    return HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool running = argc > 1 && std::strcmp(argv[1], "running") == 0;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    return kNoApartment;
  }
  _putenv_s("EXDI_LOG", "0");
  FlushReporter reporter;
  std::ostream lines(&reporter);
  ExdiLogger::GetInstance().CaptureConsoleLines(1, lines);
  VeskSim_Reset();

  CExdiVESKModule module;
  exdivesk::com::ComObject<CExdiServer>* server = nullptr;
  if (FAILED(exdivesk::com::ComObject<CExdiServer>::CreateInstance(&server))) {
    return kNoServer;
  }
  server->AddRef();
  // The debugger's objects, never released: its process is gone.
  IeXdiCodeBreakpoint3* code = nullptr;
  IeXdiDataBreakpoint3* data = nullptr;
  server->AddCodeBreakpoint(VESKSIM_DEFAULT_RIP, cbptHW, mtVirtual, 0, 0, &code);
  server->AddDataBreakpoint(0x602000, 0, 0, 0, 32, mtVirtual, 0, daWrite, 0, &data);
  std::printf("breakpoints set: %u\n", VeskSim_LiveBreakpoints(VESKSIM_ANY));
  if (running) {
    // The debugger is lost during a run, once the library told of it.
    if (FAILED(server->Run()) || VeskSim_WaitForEventQuiescence(5000) != 1 ||
        HaltedThreads() != 0) {
      return kTargetNotRunning;
    }
    std::printf("target running\n");
  }
  LostDebugger keepalive;
  server->SetKeepaliveInterface(&keepalive);
  std::printf("keepalive check\n");
  std::fflush(stdout);
  server->PerformKeepaliveChecks();
  std::printf("the host still runs\n");
  return kHostLeftRunning;
}
