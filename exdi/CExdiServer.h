// The one creatable class of the server, the object the debugger talks to. This file holds its
// construction, registration and apartment receiver; the connection to the target, the
// notification thread and the EXDI methods join it as the target-control object becomes
// available to the front end.
#pragma once

#include <windows.h>

#include "core/CKOLT.h"
#include "exdi/ExdiLogger.h"
#include "platform/com/ComObject.h"
#include "platform/exdi/ExdiVesk.h"

// Client name under which the server connects to the library.
inline constexpr const char* EXDI_CLIENT_NAME = "WinDbg over Tavrel(R) PELM";

class CExdiServer : public exdivesk::com::ComObjectRootSingle,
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

  // Connects to the target; a failure makes the creation fail.
  HRESULT FinalConstruct();
  void FinalRelease();

  void* InterfaceFor(REFIID iid) noexcept;

  // IAsynchronousCommandNotificationReceiver
  STDMETHOD(PerformKeepaliveChecks)() noexcept override;
  STDMETHOD(NotifyRunChange)
  (unsigned int deviceId, unsigned __int64 breakAddress, unsigned int eventType) noexcept override;

  const kolt_s_con& ConnectionBlock() const { return connection_; }

 private:
  kolt_s_con connection_{};
};
