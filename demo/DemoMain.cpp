// The demo debugger: one session through the registered ExdiVesk.dll over the simulated library.
// Exit code 0 when every step did what it should, 1 when one failed (it says which).
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "demo/DebuggerSession.h"
#include "demo/SessionOutput.h"
#include "platform/com/ApartmentScope.h"

int main() {
  using namespace exdivesk_demo;
  // The first line says that the program started (cmake/wine-run.sh looks for it).
  std::printf("ExdiVesk demo: a debugging session through the registered ExdiVesk.dll\n");
  // The server's own log would open a console of its own; EXDI_LOG set by the caller holds.
  if (std::getenv("EXDI_LOG") == nullptr) {
    _putenv_s("EXDI_LOG", "0");
  }
  const exdivesk::com::ApartmentScope apartment;
  if (FAILED(apartment.Result())) {
    SayFailed("CoInitializeEx answered " + HResultText(apartment.Result()));
    return 1;
  }
  try {
    DebuggerSession session;
    session.Run();
  } catch (const StepFailed& failure) {
    SayFailed(failure.what());
    return 1;
  } catch (const std::exception& failure) {
    SayFailed(std::string("the demo itself: ") + failure.what());
    return 1;
  }
  Say("done", "every step of the session succeeded");
  return 0;
}
