// A stand-in for the system's surrogate host, built under its file name ("dllhost.exe"): it makes
// a server over the simulated library, as the host does for a debugger in another process, and
// sets a code and a data breakpoint the debugger then never deletes, and runs one keepalive check
// for a debugger that is gone. The check ends this process. Every flush of the EXDI log prints
// whether the library is still connected and how many breakpoints the target holds, so the test
// that starts this program sees what the server did before the end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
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

// Keeps no text; reports every flush.
class FlushReporter final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int sync() override {
    std::printf("log flushed, library connected: %u, breakpoints on the target: %u\n",
                VeskSim_IsConnected(), VeskSim_LiveBreakpoints(VESKSIM_ANY));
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

int main() {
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
  LostDebugger keepalive;
  server->SetKeepaliveInterface(&keepalive);
  std::printf("keepalive check\n");
  std::fflush(stdout);
  server->PerformKeepaliveChecks();
  std::printf("the host still runs\n");
  return kHostLeftRunning;
}
