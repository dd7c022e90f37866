#include "vesk/VESKKOLTBase.h"

#include <chrono>
#include <cstring>
#include <exception>
#include <sstream>
#include <thread>

#include "core/EnumNameTables.h"
#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/PrintToHost.h"
#include "state/EventService.h"
#include "state/StateManagerList.h"
#include "state/ThreadState.h"
#include "vesk/BitDataService.h"
#include "vesk/BreakService.h"
#include "vesk/BreakpointManager.h"
#include "vesk/BreakpointService.h"
#include "vesk/DeviceService.h"
#include "vesk/DmaService.h"
#include "vesk/GeneralService.h"
#include "vesk/InterfacePortService.h"
#include "vesk/LookupVESKError.h"
#include "vesk/MemoryService.h"
#include "vesk/OperationReceipt.h"
#include "vesk/OutermostExceptionLog.h"
#include "vesk/PlatformControl.h"
#include "vesk/ProcessorModelNames.h"
#include "vesk/RegisterService.h"
#include "vesk/RunControl.h"
#include "vesk/RunControlConfiguration.h"
#include "vesk/VESKCallFailure.h"

namespace KOLTVESK {

namespace {

constexpr const char* kConnect = "KOLTVESK::VESKKOLTBase::Connect";
constexpr const char* kDisConnect = "KOLTVESK::VESKKOLTBase::DisConnect";
constexpr const char* kDestructor = "KOLTVESK::VESKKOLTBase::~VESKKOLTBase";
constexpr const char* kProcessArguments = "KOLTVESK::VESKKOLTBase::_processKOLTArguments";

constexpr std::uint32_t kCoreGroupGpc = 1;
constexpr std::uint32_t kGenericCoreClass = 5;
constexpr std::uint32_t kNotConnectedCode = 15;
// RunControl throws the same number when trackers do not answer. HaltAtConnection retries on this
// code alone, so the two must stay equal.
constexpr std::uint32_t kUnresponsiveCode = 35;
constexpr std::uint32_t kNoThreadsCode = 56;

// Pause between two polls in each of the waiting loops below.
constexpr std::chrono::milliseconds kSettlePause{2};
// How long a disconnection waits for the trackers to leave their events: a library call in
// progress must end first.
constexpr std::chrono::milliseconds kTrackerDrainBound{500};

std::string VersionText(const VESK_Version& version) {
  std::ostringstream text;
  text << version.v1 << "." << version.v2 << "." << version.v3 << "." << version.v4;
  return text.str();
}

std::string CoreGroupName(std::uint32_t coreGroup) {
  return EnumStringConversion<CoreGroup>::Instance().ToString(static_cast<CoreGroup>(coreGroup));
}

// A space is enough to test for, because ParseArguments has already turned control characters such
// as tabs into spaces.
bool IsBlank(char c) {
  return c == ' ';
}

}  // namespace

// The body uses the member _veskApiAccess throughout; the parameter of nearly the same name has
// been moved from and is empty by then.
VESKKOLTBase::VESKKOLTBase(std::shared_ptr<IVESKApi> veskApiAccess,
                           std::uint32_t configuredCoreGroupArgument)
    : _veskApiAccess(std::move(veskApiAccess)), configuredCoreGroup(configuredCoreGroupArgument) {
  // Set once here; later code clears the message by writing to statusText alone.
  cachedStatus.message = statusText;
  processorType = PROCESSOR_TYPE_GENERIC_64;
  alignment = KOLT_ALIGN_8;

  // The order matters from here on: each service is handed the ones created above it. For example,
  // breakpointManager needs memory and breakpoints, devices needs breakpointManager, and events
  // needs devices; moved up, a service would receive an empty pointer.
  stateManagers = std::make_shared<StateManagerList>();
  general = std::make_shared<GeneralService>(_veskApiAccess);
  receipts = std::make_shared<OperationReceipt>(_veskApiAccess);
  breakpoints = std::make_shared<BreakpointService>(_veskApiAccess, stateManagers);
  breaks = std::make_shared<BreakService>(_veskApiAccess);
  bitData = std::make_shared<BitDataService>(_veskApiAccess);
  runControl = std::make_shared<RunControl>(_veskApiAccess, receipts, stateManagers);
  platform = std::make_shared<PlatformControl>(_veskApiAccess, receipts);
  registers = std::make_shared<RegisterService>(_veskApiAccess, receipts, bitData, stateManagers);
  memory = std::make_shared<MemoryService>(_veskApiAccess, receipts, bitData, stateManagers);
  breakpointManager = std::make_shared<BreakpointManager>(memory, breakpoints, stateManagers);
  devices = std::make_shared<DeviceService>(_veskApiAccess, breakpointManager, stateManagers,
                                            static_cast<CoreGroup>(configuredCoreGroup));
  events = std::make_shared<EventService>(devices, _veskApiAccess);
  interfacePort = std::make_shared<InterfacePortService>(_veskApiAccess, devices);
  dma = std::make_shared<DmaService>(_veskApiAccess, devices);
  runControlConfig = std::make_shared<RunControlConfiguration>(_veskApiAccess, receipts);
}

VESKKOLTBase::~VESKKOLTBase() {
  try {
    // The trackers end here (their workers joined), those of earlier reloads too. What they would
    // still read is of no use: they leave their events at their next target access. The list is
    // closed first, so that a reload that a reconfiguration event runs on a library thread
    // meanwhile cannot install trackers after them: that reload ends its own.
    devices->InterruptTrackersForDisconnection();
    stateManagers->Close();
    // The library holds this object's event service as the callbacks' user value.
    if (subscribed) events->UnsubscribeFromNeededEvents();
    subscribed = false;
  } catch (...) {
    LogOutermostException(kDestructor);
  }
}

kolt_e_ret VESKKOLTBase::Reserved1() {
  return KOLT_OK;
}

// Goes by this object's own flag and does not ask the library, so a connection the library lost by
// itself is not noticed here.
void VESKKOLTBase::RequireConnected() const {
  if (!connected) throw KOLTStdException(kNotConnectedCode);
}

// Splits the text at blanks into a map from upper-case key to value. "TargetDevice=dev0
// StrictApiVersion" gives TARGETDEVICE with "dev0" and STRICTAPIVERSION with an empty value. There
// is no quoting, so a value cannot contain a space.
VESKKOLTBase::Arguments VESKKOLTBase::ParseArguments(std::string arguments) {
  for (char& c : arguments) {
    // Where char is signed, bytes from 128 up are negative and would pass the test for values
    // below 32; the cast keeps them from being blanked.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = ' ';
  }
  Arguments parsed;
  std::size_t position = 0;
  while (true) {
    while (position < arguments.size() && IsBlank(arguments[position])) ++position;
    if (position >= arguments.size()) break;
    std::size_t end = position;
    while (end < arguments.size() && !IsBlank(arguments[end])) ++end;
    const std::string word = arguments.substr(position, end - position);
    const std::size_t equals = word.find('=');
    // Without an equals sign the position is npos, and substr then returns the whole word as the
    // key.
    std::string key = word.substr(0, equals);
    for (char& c : key) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // The split is at the first equals sign, so "A=b=c" gives the value "b=c". The value keeps its
    // case, and a repeated key takes its last value.
    parsed[key] = equals == std::string::npos ? std::string() : word.substr(equals + 1);
    position = end;
  }
  return parsed;
}

void VESKKOLTBase::_processKOLTArguments(const std::string& arguments) {
  KOLT_LOG_LINE(kProcessArguments, "KOLT Arguments: " << arguments);
  const Arguments parsed = ParseArguments(arguments);
  // Options from an earlier call are cleared first, so one that is absent this time does not stay
  // in force.
  targetDeviceGiven = false;
  targetDevice.clear();
  strictApiVersion = false;
  implPath.clear();

  // Presence alone counts: any value given with this key is ignored.
  if (parsed.count("STRICTAPIVERSION") != 0) {
    strictApiVersion = true;
    KOLT_LOG_LINE(kProcessArguments,
                  "KOLTARG: YORB will require same API version it was compiled with");
  }
  if (const auto device = parsed.find("TARGETDEVICE"); device != parsed.end()) {
    targetDeviceGiven = true;
    targetDevice = device->second;
    KOLT_LOG_LINE(kProcessArguments,
                  "KOLTARG: YORB will configure QUAV to use device: " << targetDevice);
  }
  const auto type = parsed.find("VESKIMPLTYPE");
  // The default applies when the key is absent; "VESKIMPLTYPE=" with nothing behind it gives an
  // empty type.
  implType = type != parsed.end() ? type->second : "sorvane";
  if (const auto path = parsed.find("VESKIMPLPATH"); path != parsed.end()) {
    implPath = path->second;
    KOLT_LOG_LINE(kProcessArguments, "KOLTARG: YORB will use VESK impl path: " << implPath);
  }
  KOLT_LOG_LINE(kProcessArguments, "KOLTARG: YORB will use VESK impl: " << implType);
}

kolt_e_ret VESKKOLTBase::Connect(kolt_s_con* block) {
  if (block == nullptr) throw KOLTStdException(2);

  VESK_Version interfaceVersion{};
  interfaceVersion.size = sizeof(VESK_Version);
  std::uint32_t headerVersion = 0;
  CheckVESKCall(*_veskApiAccess, _veskApiAccess->GetAPIVersion(&interfaceVersion, &headerVersion),
                kConnect, "_veskApiAccess->GetAPIVersion(&veskInterfaceVersion, &headerVersion)");
  KOLT_LOG_LINE(kConnect,
                "Connecting using VESK API interface, version: " << VersionText(interfaceVersion));

  std::uint32_t error = _veskApiAccess->ConnectSingleton(block->clientName);
  // Both steps share one error variable, so a refusal by either takes the same failure path.
  if (error == 0) error = _veskApiAccess->FinishInitialization();
  if (error != 0) {
    KOLT_LOG_LINE(kConnect, "VESK Connect() call failed...");
    // The text is copied before Disconnect, a further library call that could replace it.
    const std::string message = CopyVESKErrorMessage(*_veskApiAccess, error);
    // The result is ignored so that the caller gets the error that made the connection fail.
    _veskApiAccess->Disconnect();
    throw KOLTStdException(lookupVESKError(error, message), message);
  }

  VESK_Version implementationVersion{};
  implementationVersion.size = sizeof(VESK_Version);
  try {
    general->GetImplementationVersion(&implementationVersion);
    general->GetImplementationIdentifier(block->implementationId);
  } catch (...) {
    // No callback is registered yet, so closing the library is all there is to undo.
    _veskApiAccess->Disconnect();
    throw;
  }
  // Forces an end on the text, so that logging it stops inside the array even if the library
  // filled every byte.
  block->implementationId[sizeof(block->implementationId) - 1] = '\0';
  KOLT_LOG_LINE(kConnect, "Connected to VESK Implementation "
                              << block->implementationId
                              << ", version: " << VersionText(implementationVersion));

  // Subscribing comes before the thread list is loaded, so events that arrive during loading are
  // already delivered.
  events->SubscribeToNeededEvents();
  subscribed = true;
  connected = true;
  try {
    // Without every callback the trackers would miss what the target does, and each run state
    // reported from then on would be wrong.
    if (const std::exception_ptr refusal = events->SubscriptionFailure()) {
      // Thrown inside the try block so that a refused subscription is undone by the handler below,
      // like a failure in ConnectToThreads.
      std::rethrow_exception(refusal);
    }
    return ConnectToThreads(block);
  } catch (...) {
    // Nothing of a failed connection may stay behind: no callbacks, no library connection.
    AbandonConnection();
    throw;
  }
}

kolt_e_ret VESKKOLTBase::ConnectToThreads(kolt_s_con* block) {
  // The questions to devices below, such as whether there are threads, are about the list loaded
  // here.
  devices->Reload();

  // Stays false when there are no threads or the current one could not be read; the halt at the
  // end depends on it.
  bool basicInformation = false;
  if (!devices->HasNoThreads()) {
    const std::uint32_t did = devices->GetCurrentThread();
    devices->GetCoreGroupIdForDevice(did, &currentCoreGroupId);
    ThreadState state;
    // False means the thread is unknown or its initialization failed, and the connection goes on
    // with generic values. A thread that merely takes too long throws instead and ends the
    // connection.
    basicInformation = WaitForCurrentThreadPopulation(did, &state);
    cachedStatus.runState = static_cast<std::uint32_t>(state.runState);
    cachedStatus.breakCause = state.threadInfo.breakCause;
    statusText[0] = '\0';
    cachedStatus.threads = nullptr;
    if (!basicInformation) {
      KOLT_LOG_LINE(kConnect,
                    "WARNING: Failed to retrieve basic information about the current "
                    "thread!");
      PrintToHost(
          "WARNING: Failed to retrieve basic information about the current thread! Will try "
          "again the next time a target event occurs");
      processorType = PROCESSOR_TYPE_GENERIC_64;
      coreClass = kGenericCoreClass;
    } else {
      processorType = state.processorType;
      coreClass = state.coreClass;
    }
  } else {
    const std::string name = CoreGroupName(configuredCoreGroup);
    // An empty thread list is accepted for this one core group; for another it throws code 56, and
    // Connect then takes the connection down.
    if (configuredCoreGroup != kCoreGroupGpc) {
      throw KOLTStdException(kNoThreadsCode,
                             "No active threads in Core Group " + name +
                                 ". Please check target configuration and Sorvane version "
                                 "accordingly.");
    }
    PrintToHost("WARNING: No threads with Core Group " + name + " found.");
    KOLT_LOG_LINE(kConnect,
                  "WARNING: No CPU in devicelist at Connect, assuming 64-bit generic "
                  "target!");
    SetNoThreadsStatus();
    processorType = PROCESSOR_TYPE_GENERIC_64;
    coreClass = kGenericCoreClass;
  }

  block->targetName = ProcessorModelName(processorType);
  if (processorType == PROCESSOR_TYPE_GENERIC_64 || processorType == 0) {
    KOLT_LOG_LINE(kConnect,
                  "WARNING: Generic KU CPU support only, non-architectural debug "
                  "features and registers may be disabled!");
  }
  std::ostringstream connectedLine;
  connectedLine << "INFO: Connected to Processor type: " << block->targetName << " ("
                << devices->GetThreadCount() << " threads)";
  PrintToHost(connectedLine);
  block->flagA = KOLT_TRUE;
  block->flagB = KOLT_TRUE;

  // The target is halted only if TARGETDEVICE was given and the current thread's data was read;
  // otherwise it is left as it was found.
  if (!targetDeviceGiven || !basicInformation || devices->HasNoThreads()) return KOLT_OK;

  KOLT_LOG_LINE(kConnect, "STANDALONE: halting target during connect");
  WaitForAllThreadsSettled();
  // A halt that returns an error costs only a warning and the connection stands, whereas an
  // exception passing out of it makes Connect fail.
  if (HaltAtConnection() != KOLT_OK) {
    PrintToHost(
        "WARNING: Unable to halt the target during debugger initialization, you may need to "
        "reset, power-cycle, or apply additional platform-specific steps to continue!");
    KOLT_LOG_LINE(kConnect,
                  "WARNING: call to Stop() failed, target could not be halted during "
                  "connection");
  }
  return KOLT_OK;
}

bool VESKKOLTBase::WaitForCurrentThreadPopulation(std::uint32_t did, ThreadState* state) {
  // The steady clock keeps the bound right when the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + settleBound;
  while (true) {
    // A thread the list no longer knows cannot be populated any more.
    if (!stateManagers->GetThreadState(did, false, state)) {
      *state = ThreadState();
      return false;
    }
    if (state->initializationFailed) return false;
    if (state->populated) return true;
    // The deadline is tested after the state was read, so a thread that is ready counts even when
    // the bound has just passed.
    if (std::chrono::steady_clock::now() >= deadline) {
      throw KOLTStdException(kUnresponsiveCode,
                             "the state of the current hardware thread did not settle");
    }
    std::this_thread::sleep_for(kSettlePause);
  }
}

void VESKKOLTBase::WaitForAllThreadsSettled() {
  const auto deadline = std::chrono::steady_clock::now() + settleBound;
  while (true) {
    KOLT_LOG_LINE(kConnect, "Waiting for StateManagers to finish resolving target state");
    // Declared inside the loop, so each round starts empty and judges only the states just
    // fetched.
    StateManagerList::ThreadStates states;
    stateManagers->GetThreadStates(true, states);
    bool settled = true;
    for (const auto& entry : states) {
      // A failed initialization counts as settled, since waiting on would not change it; one
      // thread with neither flag keeps the loop going. With no entries the wait ends at once.
      if (!entry.second.populated && !entry.second.initializationFailed) settled = false;
    }
    if (settled) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      throw KOLTStdException(kUnresponsiveCode, "the hardware threads' states did not settle");
    }
    std::this_thread::sleep_for(kSettlePause);
  }
}

kolt_e_ret VESKKOLTBase::HaltAtConnection() {
  // The halt waits a moment for every tracker to answer, and a tracker whose worker is just
  // starting does not for a moment; each worker starts once, so a refusal for that reason is
  // retried once per thread. A target that is unavailable never answers: the last refusal passes
  // out.
  std::uint32_t retries = devices->GetThreadCount();
  while (true) {
    try {
      return Stop();
    } catch (const KOLTStdException& exception) {
      // With 4 threads, retries runs from 4 to 0, so Stop is called at most 5 times and the fifth
      // refusal passes out. Another code passes out at the first attempt.
      if (exception.Code() != kUnresponsiveCode || retries == 0) throw;
      --retries;
    }
  }
}

// Runs inside Connect's exception handler. It lets nothing escape, so the original failure can be
// rethrown afterwards.
void VESKKOLTBase::AbandonConnection() noexcept {
  try {
    if (subscribed) events->UnsubscribeFromNeededEvents();
    // Keeps the destructor from unsubscribing a second time.
    subscribed = false;
    _veskApiAccess->Disconnect();
  } catch (...) {
    LogOutermostException(kConnect);
  }
  // Placed after the handler so that the flag is cleared even when the cleanup failed.
  connected = false;
}

// The status reported while there is no thread to ask: not responding, with no break cause, text
// or thread list.
void VESKKOLTBase::SetNoThreadsStatus() {
  cachedStatus.runState = KOLT_RUNSTATE_NOT_RESPONDING;
  cachedStatus.breakCause = 0;
  statusText[0] = '\0';
  cachedStatus.threads = nullptr;
}

// Polls about every 2 ms for up to 500 ms, so some 250 times at most. Running out of time is
// logged and not thrown, because the disconnection has to go on either way.
void VESKKOLTBase::WaitForTrackersBetweenEvents() {
  const auto deadline = std::chrono::steady_clock::now() + kTrackerDrainBound;
  while (stateManagers->AnyProcessingEvent()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      KOLT_LOG_LINE(kDisConnect,
                    "WARNING: state trackers are still processing events at disconnection");
      return;
    }
    std::this_thread::sleep_for(kSettlePause);
  }
}

kolt_e_ret VESKKOLTBase::DisConnect() {
  if (connected && subscribed) {
    // Comes before the interruption below, so that no new event gives the trackers work while they
    // are being drained.
    events->UnsubscribeFromNeededEvents();
    subscribed = false;
    // No event arrives any more, and what the trackers would still read of the target is of no
    // use: they leave their events at their next target access, giving back the receipts and
    // bit data they hold while the library still takes them. Only a library call in progress is
    // waited for.
    devices->InterruptTrackersForDisconnection();
    WaitForTrackersBetweenEvents();
  }
  // Whatever the library answers from here on, this object no longer counts as connected.
  connected = false;
  std::uint32_t status = 0;
  CheckVESKCall(*_veskApiAccess, _veskApiAccess->GetConnectionStatus(&status), kDisConnect,
                "_veskApiAccess->GetConnectionStatus(&stat)");
  // The library is asked instead of the flag, because the connection may have ended on its side. A
  // status of 0 means there is nothing left to close, which is reported but still counts as
  // success.
  if (status != 0) {
    CheckVESKCall(*_veskApiAccess, _veskApiAccess->Disconnect(), kDisConnect,
                  "_veskApiAccess->Disconnect()");
  } else {
    PrintToHost("WARNING: VESK was already disconnected when DisConnect() was called.");
  }
  return KOLT_OK;
}

}  // namespace KOLTVESK
