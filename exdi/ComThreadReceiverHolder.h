// The receiver that the notification thread calls, marshaled on the COM thread into a stream that
// the thread takes out and fills again each round.
#pragma once

#include <windows.h>

#include "platform/com/ComPtr.h"
#include "platform/exdi/ExdiVesk.h"

class ComThreadReceiverHolder {
 public:
  // Made on the COM thread: the creating thread is the current one.
  ComThreadReceiverHolder() noexcept;
  ComThreadReceiverHolder(const ComThreadReceiverHolder&) = delete;
  ComThreadReceiverHolder& operator=(const ComThreadReceiverHolder&) = delete;

  // Marshals the receiver for use by another thread into the holder's stream.
  HRESULT Marshal(IAsynchronousCommandNotificationReceiver* receiver) noexcept;

  // Takes the receiver out of the stream (which that consumes) and marshals it again for the
  // next round; the first failure of the two, with the holder's stream then empty.
  HRESULT TakeForOneRound(
      exdivesk::com::ComPtr<IAsynchronousCommandNotificationReceiver>& receiver) noexcept;

  DWORD CreatingThread() const noexcept { return creatingThread_; }
  bool HoldsStream() const noexcept { return stream_ != nullptr; }

 private:
  friend struct ComThreadReceiverHolderDeleter;
  // The deleter's work on the creating thread: the stream's marshaled reference and the stream
  // are released, then the lock is deleted.
  void ReleaseOnCreatingThread() noexcept;

  IStream* stream_ = nullptr;
  DWORD creatingThread_;
  // Guards the exchange of the stream between the COM thread and the notification thread; a leaf
  // lock.
  CRITICAL_SECTION lock_{};
};
