// Options, custom commands, CPUID, user functions, and the DMA and shared-memory operations of
// the front end's DMA helpers.
#include <memory>
#include <string>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/PrintToHost.h"
#include "vesk/DeviceService.h"
#include "vesk/DmaService.h"
#include "vesk/DmaStream.h"
#include "vesk/GeneralService.h"
#include "vesk/RegisterService.h"
#include "vesk/RunControlConfiguration.h"
#include "vesk/VESKKOLTBase.h"

namespace KOLTVESK {

namespace {

constexpr const char* kSetOption = "KOLTVESK::VESKKOLTBase::SetOption";
constexpr const char* kCustom = "KOLTVESK::VESKKOLTBase::Custom";

constexpr std::uint32_t kSteppingScopeOption = 32;
constexpr std::uint32_t kReleaseCurrentThreadOnly = 1;
// Library step modes.
constexpr std::uint32_t kStepModeCurrentThread = 0;
constexpr std::uint32_t kStepModeAllThreads = 1;

// A backward search from position 0 can match only at the very start, so this is a prefix test;
// text after the keyword is allowed.
bool StartsWith(const std::string& text, const char* keyword) {
  return text.rfind(keyword, 0) == 0;
}

}  // namespace

// The option value and the library's step mode run in opposite directions: value 1 sets mode 0,
// current thread only, and any other value sets mode 1, all threads. Options other than 32 go to
// the base class.
kolt_e_ret VESKKOLTBase::SetOption(uint32_t notRead, uint32_t option, uint32_t value) {
  if (option != kSteppingScopeOption) return CKOLTDefault::SetOption(notRead, option, value);

  // A status query that fails leaves the word at 0: the library counts as disconnected.
  std::uint32_t status = 0;
  if (_veskApiAccess->GetConnectionStatus(&status) != 0) status = 0;
  // Being disconnected is no error for the caller: the setting is dropped with a warning and is
  // not kept for a later connection.
  if (status == 0) {
    KOLT_LOG_LINE(kSetOption, "WARNING: Tried to set options while disconnected.");
    return KOLT_OK;
  }
  // The message to the host follows the change, so a change that throws is not announced. Only
  // KOLTStdException turns into KOLT_FAILED; other exceptions pass through.
  try {
    if (value == kReleaseCurrentThreadOnly) {
      runControlConfig->SetStepMode(currentCoreGroupId, kStepModeCurrentThread);
      PrintToHost(
          "INFO: Debugger is configured to only release the current thread when single-stepping");
    } else {
      runControlConfig->SetStepMode(currentCoreGroupId, kStepModeAllThreads);
      PrintToHost("INFO: Debugger is configured to release all threads when single-stepping");
    }
  } catch (const KOLTStdException&) {
    KOLT_LOG_LINE(kSetOption, "WARNING: Failed change hardware thread stepping");
    return KOLT_FAILED;
  }
  return KOLT_OK;
}

// Turns the step mode back into the option value: mode 1 gives 0 and any other mode gives 1, so an
// option set to 0 reads back as 0.
kolt_e_ret VESKKOLTBase::GetOption(uint32_t notRead, uint32_t option, uint32_t* value) {
  if (option != kSteppingScopeOption) return CKOLTDefault::GetOption(notRead, option, value);
  if (value == nullptr) throw KOLTStdException(2);
  std::uint32_t mode = 0;
  runControlConfig->GetStepMode(currentCoreGroupId, &mode);
  *value = mode != kStepModeAllThreads ? 1 : 0;
  return KOLT_OK;
}

// Matches a command by its upper-cased beginning. Unknown commands and null do nothing and still
// return KOLT_OK.
kolt_e_ret VESKKOLTBase::Custom(const char* command) {
  if (command == nullptr) return KOLT_OK;
  std::string upper = command;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (StartsWith(upper, "KOLTTYPE")) {
    PrintToHost("VESK-KOLT");
    return KOLT_OK;
  }
  // The whole upper-cased line is logged, keyword included: "WriteToLog abc" leaves "WRITETOLOG
  // ABC".
  if (StartsWith(upper, "WRITETOLOG")) {
    KOLT_LOG_LINE(kCustom, upper);
    return KOLT_OK;
  }
  // ON means all threads, hence option value 0. The equals sign and the word must be adjacent: "=
  // ON" matches neither test and is taken as a query, which prints the current setting.
  if (StartsWith(upper, "RELEASEALLTHREADSWHILESTEPPING")) {
    if (upper.find("=ON") != std::string::npos) {
      return SetOption(0, kSteppingScopeOption, 0);
    }
    if (upper.find("=OFF") != std::string::npos) {
      return SetOption(0, kSteppingScopeOption, kReleaseCurrentThreadOnly);
    }
    std::uint32_t currentOnly = 0;
    GetOption(0, kSteppingScopeOption, &currentOnly);
    PrintToHost(currentOnly != 0 ? "OFF" : "ON");
    return KOLT_OK;
  }
  return KOLT_OK;
}

// The service fills a local, so *out changes only after the read has returned, and then only
// through u32.
kolt_e_ret VESKKOLTBase::ReadCpuid(VESK_CPUID_OutputRegisters which, uint32_t leaf,
                                   uint32_t subleaf, kolt_u_regval* out) {
  if (out == nullptr) throw KOLTStdException(2);
  std::uint32_t value = 0;
  registers->ReadCpuidValue(devices->GetCurrentThread(), leaf, subleaf,
                            static_cast<std::uint32_t>(which), &value);
  out->u32 = value;
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::UserFunction(uint32_t id, const void* input, uint32_t inputSize,
                                      void** output, uint32_t* outputSize) {
  return CKOLTDefault::UserFunction(id, input, inputSize, output, outputSize);
}

// An empty device list counts as failure, although the query itself went through.
kolt_e_ret VESKKOLTBase::GetDmaDevices(DmaDevices& found) {
  dma->GetDmaDevices(found);
  return found.empty() ? KOLT_FAILED : KOLT_OK;
}

// Serves DmaRead and DmaWrite, with the read flag choosing the direction. The done pointer is
// checked before a stream is created. KOLT_OK means only that the stream call returned; the caller
// has to look at *done for what it reported.
kolt_e_ret VESKKOLTBase::DmaTransfer(bool read, uint32_t deviceId, uint64_t sharedMemory,
                                     uint64_t physicalAddress, uint32_t size, uint32_t* done) {
  if (done == nullptr) return KOLT_FAILED;
  // The stream goes with the unique owner on every path, exceptions included.
  std::unique_ptr<DmaStream> stream;
  dma->CreateStream(stream, deviceId);
  if (!stream) throw KOLTStdException(6, "no DMA stream for the device");
  *done = read ? stream->Read(sharedMemory, physicalAddress, size)
               : stream->Write(sharedMemory, physicalAddress, size);
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::DmaRead(uint32_t deviceId, uint64_t sharedMemory, uint64_t physicalAddress,
                                 uint32_t size, uint32_t* done) {
  return DmaTransfer(true, deviceId, sharedMemory, physicalAddress, size, done);
}

kolt_e_ret VESKKOLTBase::DmaWrite(uint32_t deviceId, uint64_t sharedMemory,
                                  uint64_t physicalAddress, uint32_t size, uint32_t* done) {
  return DmaTransfer(false, deviceId, sharedMemory, physicalAddress, size, done);
}

// This and the two calls below map the service's zero to KOLT_OK and every other code to
// KOLT_FAILED, so the code itself does not reach the caller.
kolt_e_ret VESKKOLTBase::AllocateSharedMemory(uint32_t size, uint64_t* handle) {
  return general->AllocateSharedMemory(size, handle) == 0 ? KOLT_OK : KOLT_FAILED;
}

kolt_e_ret VESKKOLTBase::MapSharedMemory(uint64_t handle, uint8_t** pointer) {
  return general->MapSharedMemory(handle, pointer) == 0 ? KOLT_OK : KOLT_FAILED;
}

kolt_e_ret VESKKOLTBase::FreeSharedMemory(uint64_t handle) {
  return general->FreeSharedMemory(handle) == 0 ? KOLT_OK : KOLT_FAILED;
}

}  // namespace KOLTVESK
