/*
 * Carries a COM interface pointer between threads as a marshaled stream kept in one shared field.
 * Marshal fills that field, each TakeForOneRound unmarshals the stream and fills the field again,
 * and the deleter releases what is left. The deleter's cleanup takes no lock and then destroys it,
 * so no other thread may still be using the holder by then.
 */
#include "exdi/ComThreadReceiverHolder.h"

#include <utility>

#include "exdi/CExdiServer.h"

ComThreadReceiverHolder::ComThreadReceiverHolder() noexcept
    : creatingThread_(GetCurrentThreadId()) {
  InitializeCriticalSection(&lock_);
}

HRESULT ComThreadReceiverHolder::Marshal(
    IAsynchronousCommandNotificationReceiver* receiver) noexcept {
  IStream* stream = nullptr;
  const HRESULT result = CoMarshalInterThreadInterfaceInStream(
      IID_IAsynchronousCommandNotificationReceiver, receiver, &stream);
  if (FAILED(result)) {
    return result;
  }
  // Only the swap needs the lock; afterwards the local variable holds the previous stream, or null
  // if there was none.
  EnterCriticalSection(&lock_);
  std::swap(stream_, stream);
  LeaveCriticalSection(&lock_);
  if (stream != nullptr) {
    // A stream marshaled before this one: its reference goes with it.
    CoReleaseMarshalData(stream);
    stream->Release();
  }
  return S_OK;
}

HRESULT ComThreadReceiverHolder::TakeForOneRound(
    exdivesk::com::ComPtr<IAsynchronousCommandNotificationReceiver>& receiver) noexcept {
  receiver.Reset();
  EnterCriticalSection(&lock_);
  // Unmarshaling releases the stream even when it fails, so the field is emptied first and never
  // points to a freed stream.
  IStream* stream = std::exchange(stream_, nullptr);
  // Stands when there is no stream: before the first Marshal, or after a round that failed.
  HRESULT result = E_UNEXPECTED;
  if (stream != nullptr) {
    result = CoGetInterfaceAndReleaseStream(stream, IID_IAsynchronousCommandNotificationReceiver,
                                            receiver.PutVoid());
  }
  if (SUCCEEDED(result)) {
    result = CoMarshalInterThreadInterfaceInStream(IID_IAsynchronousCommandNotificationReceiver,
                                                   receiver.Get(), &stream_);
    // The receiver is already filled here although the call reports failure; later rounds fail too
    // until Marshal supplies a new stream.
    if (FAILED(result)) {
      stream_ = nullptr;
    }
  }
  LeaveCriticalSection(&lock_);
  return result;
}

void ComThreadReceiverHolder::ReleaseOnCreatingThread() noexcept {
  if (stream_ != nullptr) {
    // The stream still carries a marshaled reference; releasing only the stream would leak it.
    const LARGE_INTEGER start{};
    // CoReleaseMarshalData reads from the stream's current position, hence the rewind.
    stream_->Seek(start, STREAM_SEEK_SET, nullptr);
    CoReleaseMarshalData(stream_);
    std::exchange(stream_, nullptr)->Release();
  }
  DeleteCriticalSection(&lock_);
}

void ComThreadReceiverHolderDeleter::operator()(ComThreadReceiverHolder* holder) const noexcept {
  if (holder == nullptr) {
    return;
  }
  // The stream belongs to the creating thread's apartment; elsewhere only the record is freed.
  if (GetCurrentThreadId() == holder->CreatingThread()) {
    holder->ReleaseOnCreatingThread();
  }
  delete holder;
}
