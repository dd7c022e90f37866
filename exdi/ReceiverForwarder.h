// The receiver that is marshaled for the notification thread in the server's place. The
// marshaling machinery keeps whatever it marshals alive while a stream or proxy refers to it; were
// that the server, the debugger's last release would never end the server. This object forwards
// each call to the server until the server detaches it.
#pragma once

#include <windows.h>

#include <atomic>

#include "platform/com/ComPtr.h"
#include "platform/exdi/ExdiVesk.h"

class ReceiverForwarder final : public IAsynchronousCommandNotificationReceiver {
 public:
  // One reference, held by the result; target is not referenced (it outlives the forwarding).
  static exdivesk::com::ComPtr<ReceiverForwarder> Create(
      IAsynchronousCommandNotificationReceiver* target);

  // From now on the calls answer S_FALSE without reaching the target.
  void Detach() noexcept { target_.store(nullptr); }

  STDMETHOD(QueryInterface)(REFIID iid, void** result) noexcept override;
  STDMETHOD_(ULONG, AddRef)() noexcept override;
  STDMETHOD_(ULONG, Release)() noexcept override;
  STDMETHOD(PerformKeepaliveChecks)() noexcept override;
  STDMETHOD(NotifyRunChange)
  (unsigned int deviceId, unsigned __int64 breakAddress, unsigned int eventType) noexcept override;

 private:
  // Like every object of the module, it holds the module while it lives: the marshaling
  // machinery may release it after the server has gone.
  explicit ReceiverForwarder(IAsynchronousCommandNotificationReceiver* target);
  ~ReceiverForwarder();

  // Released by the machinery on whichever thread it chooses.
  std::atomic<ULONG> references_{0};
  std::atomic<IAsynchronousCommandNotificationReceiver*> target_;
};
