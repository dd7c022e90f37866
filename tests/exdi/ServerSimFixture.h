// A server object over the simulated library, made as the debugger makes it (the object wrapper
// runs the constructor, then FinalConstruct), on a single-threaded apartment of the test's own,
// with the EXDI log's console lines captured at a level the test chooses. The test holds a claim
// on the registered type library while it lives (the server's notification thread marshals
// through it).
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exdi/CExdiServer.h"
#include "exdi/CExdiVESKModule.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "tests/exdi/ServerTypeLibraryClaim.h"
#include "tests/support/SimFixture.h"

namespace exdi_test {

class ServerSimFixture : public exdivesk::test::SimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the server; its creation's result (the server is kept only on success).
  HRESULT CreateServer();
  // Makes the server and expects success.
  void CreateServerOrFail();
  // Releases the test's reference: FinalRelease, then the destructor.
  void ReleaseServer();

  // The server's object (valid while the test holds it) and its interfaces.
  CExdiServer* Object() const { return object_; }
  IeXdiServer3* Server() const { return object_; }
  IeXdiX86_64Context3* Context64() const { return object_; }
  IeXdiX86ExContext3* Context32() const { return object_; }

  // The EXDI log: the level and the texts of the lines written since the last clear (the part
  // after "] --- ").
  static void SetLogLevel(int level);
  std::vector<std::string> LogTexts() const;
  // True when some line's text begins with the prefix.
  bool Logged(const std::string& prefix) const;
  void ClearLog();

  // Waits until the simulator delivered every queued event and the trackers took them.
  static void WaitForEvents();
  // Polls the condition until it holds or the bound passes; true when it held.
  static bool WaitUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds bound = std::chrono::seconds(5));
  // Calls of one library slot since the last clear of the call log.
  static std::uint64_t CountOf(std::uint32_t service, std::uint32_t slot);
  // The name of the target-control object's current hardware thread ("Thread <id>" on the
  // simulated target): the thread a selection left current.
  std::string CurrentThreadName() const;

 private:
  std::unique_ptr<ServerTypeLibraryClaim> typeLibraryClaim_;
  CExdiVESKModule module_;
  exdivesk::com::ComObject<CExdiServer>* object_ = nullptr;
  bool apartment_ = false;
};

}  // namespace exdi_test
