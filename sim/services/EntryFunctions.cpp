// The nine entry functions of the library.
#include "sim/frame/EntryExport.h"
// (first: the export attribute)
#include <cstring>

#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/services/ServiceTables.h"

using vesksim::CallFrame;
using vesksim::Simulator;

namespace {

// Entry point to all service tables: the caller gets a table by its id and then calls through its
// slots. On an unknown id the output is left unwritten.
VESK_ERROR VESK_GetServiceBody(VESK_UINT32 serviceId, void** table) {
  CallFrame call(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_SERVICE);
  call.Args({serviceId});
  if (call.Begin(false)) return call.Result();
  if (table == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "GetService: null output");
  // Simulates a library that reports success and yet returns no table, so callers have to test the
  // pointer as well as the error.
  if (call.NullTable()) {
    *table = nullptr;
    return call.Finish(0);
  }
  const void* found = vesksim::FindServiceTable(serviceId);
  if (found == nullptr) return call.Finish(VESK_E_NOT_SUPPORTED, "Unknown service id");
  // The tables are constant; the interface hands them out as untyped pointers.
  *table = const_cast<void*>(found);
  return call.Finish(0);
}

// Its body changes no connection state; it is VESK_ConnectSingletonBody that marks the simulator
// as connected.
VESK_ERROR VESK_ConnectBody(const void* reserved, VESK_UINT64 arg1, VESK_UINT64 arg2,
                            VESK_UINT64 arg3) {
  CallFrame call(VESKSIM_ENTRY, VESKSIM_ENTRY_CONNECT);
  call.Pointer(reserved).Args({arg1, arg2, arg3});
  if (call.Begin(false)) return call.Result();
  return call.Finish(0);
}

// Marks the connection as open but not as initialized, which is left to
// VESK_FinishInitializationBody. A null client name is stored as an empty text, because a
// std::string must not be assigned from a null pointer.
VESK_ERROR VESK_ConnectSingletonBody(const char* clientName, VESK_UINT32 reserved) {
  CallFrame call(VESKSIM_ENTRY, VESKSIM_ENTRY_CONNECT_SINGLETON);
  call.Text(clientName).Args({reserved});
  if (call.Begin(false)) return call.Result();
  Simulator& sim = Simulator::Get();
  {
    std::lock_guard lock(sim.stateMutex);
    auto& connection = sim.state.connection;
    connection.clientName = clientName ? clientName : "";
    connection.connected = true;
  }
  return call.Finish(0);
}

// Clears both flags together, so a later connection has to finish its initialization again. The
// client name and the implementation path are kept. Disconnecting without a connection succeeds
// too.
VESK_ERROR VESK_DisconnectBody(void) {
  CallFrame call(VESKSIM_ENTRY, VESKSIM_ENTRY_DISCONNECT);
  if (call.Begin(false)) return call.Result();
  Simulator& sim = Simulator::Get();
  {
    std::lock_guard lock(sim.stateMutex);
    sim.state.connection.connected = false;
    sim.state.connection.initialized = false;
  }
  return call.Finish(0);
}

VESK_ERROR VESK_GetAPIVersionBody(VESK_Version* interfaceVersion, VESK_UINT32* headerVersion) {
  CallFrame call(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_API_VERSION);
  call.Pointer(interfaceVersion).Pointer(headerVersion);
  if (call.Begin(false)) return call.Result();
  if (interfaceVersion == nullptr || headerVersion == nullptr ||
      interfaceVersion->size != sizeof(VESK_Version)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "GetAPIVersion: bad version record");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  *interfaceVersion = sim.state.identity.apiVersion;
  // The assignment above also copied the stored record's size field, so the true size is put back
  // for the caller.
  interfaceVersion->size = sizeof(VESK_Version);
  *headerVersion = sim.state.identity.headerVersion;
  return call.Finish(0);
}

VESK_ERROR VESK_GetConnectionStatusBody(VESK_UINT32* status) {
  CallFrame call(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_CONNECTION_STATUS);
  call.Pointer(status);
  if (call.Begin(false)) return call.Result();
  if (status == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null status");
  // Reports success while leaving the caller's variable untouched, which shows up callers that
  // read it without having set it first.
  if (call.SkipOutput()) return call.Finish(0);
  if (auto forced = call.OutputOverride()) {
    *status = static_cast<VESK_UINT32>(*forced);
  } else {
    *status = Simulator::Get().IsConnected() ? 1u : 0u;
  }
  return call.Finish(0);
}

// Answers with a text instead of an error code, so the results of Finish are dropped here. The
// caller gets a pointer that it does not own and must be ready for null.
const char* VESK_GetLastErrorMessageBody(VESK_ERROR error) {
  CallFrame call(VESKSIM_ENTRY, VESKSIM_ENTRY_GET_LAST_ERROR_MESSAGE);
  call.Args({error});
  // A rule that fails or skips this entry makes it answer a null text.
  if (call.Begin(false)) return nullptr;
  if (call.SkipOutput()) {
    call.Finish(0);
    return nullptr;
  }
  const char* text = Simulator::Get().errors.Last(error);
  call.Finish(0);
  return text;
}

// Sets the initialized flag only on an open connection; without one the flag stays as it is and
// the call fails.
VESK_ERROR VESK_FinishInitializationBody(void) {
  CallFrame call(VESKSIM_ENTRY, VESKSIM_ENTRY_FINISH_INITIALIZATION);
  if (call.Begin(false)) return call.Result();
  Simulator& sim = Simulator::Get();
  {
    std::lock_guard lock(sim.stateMutex);
    if (sim.state.connection.connected) sim.state.connection.initialized = true;
  }
  // Asked after the block above has released stateMutex, so the answer reflects the state at this
  // moment, not the one seen under the lock.
  if (!sim.IsConnected()) {
    return call.Finish(VESK_E_DISCONNECTED, "FinishInitialization before a connection");
  }
  return call.Finish(0);
}

// Only stores the path as text; nothing is opened or checked here, so a path that does not exist
// is accepted as well.
VESK_ERROR VeskApiAccess_SetVeskApiImplementationPathBody(const char* path) {
  CallFrame call(VESKSIM_ENTRY, VESKSIM_ENTRY_SET_IMPLEMENTATION_PATH);
  call.Text(path);
  if (call.Begin(false)) return call.Result();
  if (path == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null path");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  sim.state.connection.implementationPath = path;
  return call.Finish(0);
}

// No exception may reach the caller of a C interface.
template <typename Body>
auto Guard(Body body, decltype(body()) onFailure) noexcept {
  // Locks and call frames inside the body are unwound before the catch block runs, so stateMutex
  // is not left held after a failure. The original exception is dropped and only onFailure reaches
  // the caller.
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

}  // namespace

extern "C" {

// Like the other exported functions below, this only forwards to its body through Guard. Anything
// thrown inside, such as a failed allocation, comes back as kInternalFailure.
VESK_ERROR VESK_GetService(VESK_UINT32 serviceId, void** table) {
  return Guard([&] { return VESK_GetServiceBody(serviceId, table); },
               static_cast<VESK_ERROR>(vesksim::kInternalFailure));
}

VESK_ERROR VESK_Connect(const void* reserved, VESK_UINT64 arg1, VESK_UINT64 arg2,
                        VESK_UINT64 arg3) {
  return Guard([&] { return VESK_ConnectBody(reserved, arg1, arg2, arg3); },
               static_cast<VESK_ERROR>(vesksim::kInternalFailure));
}

VESK_ERROR VESK_ConnectSingleton(const char* clientName, VESK_UINT32 reserved) {
  return Guard([&] { return VESK_ConnectSingletonBody(clientName, reserved); },
               static_cast<VESK_ERROR>(vesksim::kInternalFailure));
}

VESK_ERROR VESK_Disconnect(void) {
  return Guard([&] { return VESK_DisconnectBody(); },
               static_cast<VESK_ERROR>(vesksim::kInternalFailure));
}

VESK_ERROR VESK_GetAPIVersion(VESK_Version* interfaceVersion, VESK_UINT32* headerVersion) {
  return Guard([&] { return VESK_GetAPIVersionBody(interfaceVersion, headerVersion); },
               static_cast<VESK_ERROR>(vesksim::kInternalFailure));
}

VESK_ERROR VESK_GetConnectionStatus(VESK_UINT32* status) {
  return Guard([&] { return VESK_GetConnectionStatusBody(status); },
               static_cast<VESK_ERROR>(vesksim::kInternalFailure));
}

// With no error code to return, a failure inside is reported as a null text, the same answer as
// for a skipped call.
const char* VESK_GetLastErrorMessage(VESK_ERROR error) {
  return Guard([&] { return VESK_GetLastErrorMessageBody(error); },
               static_cast<const char*>(nullptr));
}

VESK_ERROR VESK_FinishInitialization(void) {
  return Guard([&] { return VESK_FinishInitializationBody(); },
               static_cast<VESK_ERROR>(vesksim::kInternalFailure));
}

VESK_ERROR VeskApiAccess_SetVeskApiImplementationPath(const char* path) {
  return Guard([&] { return VeskApiAccess_SetVeskApiImplementationPathBody(path); },
               static_cast<VESK_ERROR>(vesksim::kInternalFailure));
}

}  // extern "C"
