/*
 * Relays two notifications to a target held as a plain pointer, while counting references of its
 * own, so that its lifetime and the target's are independent. Each living object keeps one lock on
 * the module, taken in the constructor and given back in the destructor.
 */
#include "exdi/ReceiverForwarder.h"

#include "platform/com/ComModule.h"

ReceiverForwarder::ReceiverForwarder(IAsynchronousCommandNotificationReceiver* target)
    : target_(target) {
  exdivesk::com::ComModule::Current()->Lock();
}

ReceiverForwarder::~ReceiverForwarder() {
  exdivesk::com::ComModule::Current()->Unlock();
}

exdivesk::com::ComPtr<ReceiverForwarder> ReceiverForwarder::Create(
    IAsynchronousCommandNotificationReceiver* target) {
  // The count starts at 0; the returned pointer's reference makes it 1.
  return exdivesk::com::ComPtr<ReceiverForwarder>(new ReceiverForwarder(target));
}

STDMETHODIMP ReceiverForwarder::QueryInterface(REFIID iid, void** result) noexcept {
  if (result == nullptr) {
    return E_POINTER;
  }
  if (IsEqualIID(iid, IID_IUnknown) ||
      IsEqualIID(iid, IID_IAsynchronousCommandNotificationReceiver)) {
    *result = static_cast<IAsynchronousCommandNotificationReceiver*>(this);
    AddRef();
    return S_OK;
  }
  *result = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ReceiverForwarder::AddRef() noexcept {
  return ++references_;
}

STDMETHODIMP_(ULONG) ReceiverForwarder::Release() noexcept {
  // The new count goes into a local because no member may be read after the delete.
  const ULONG remaining = --references_;
  if (remaining == 0) {
    delete this;
  }
  return remaining;
}

STDMETHODIMP ReceiverForwarder::PerformKeepaliveChecks() noexcept {
  // A single load serves both the test and the call, so a Detach between them cannot lead to a
  // call through null.
  IAsynchronousCommandNotificationReceiver* target = target_.load();
  return target == nullptr ? S_FALSE : target->PerformKeepaliveChecks();
}

STDMETHODIMP ReceiverForwarder::NotifyRunChange(unsigned int deviceId,
                                                unsigned __int64 breakAddress,
                                                unsigned int eventType) noexcept {
  IAsynchronousCommandNotificationReceiver* target = target_.load();
  return target == nullptr ? S_FALSE : target->NotifyRunChange(deviceId, breakAddress, eventType);
}
