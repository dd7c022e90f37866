// Windows-kernel support: processor count, KPCR values, the NT kernel base, the last breakpoint
// hit, MSR and CPUID reads, MSR writes and the Ioctl requests.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "exdi/CExdiServer.h"
#include "exdi/ComOutputConversion.h"
#include "exdi/ExdiIoctlCode.h"
#include "exdi/KoltHelper.h"
#include "platform/com/ExceptionToHResult.h"

namespace {

// Lines written on behalf of Ioctl by the helpers below carry its name.
constexpr const char* IOCTL_METHOD = "CExdiServer::Ioctl";

// The kernel keeps the processor's KPCR in its GS base; this MSR holds it.
constexpr uint32_t MSR_GS_KERNEL_BASE = 0xC0000101;
// The 64-bit system-call entry; only logged, as a hint of where the kernel lives.
constexpr uint32_t MSR_LSTAR = 0xC0000082;

// An MSR index whose top byte is this asks for a CPUID value instead.
constexpr uint32_t CPUID_PSEUDO_INDEX_TAG = 0xFE;

// The kernel-base scan: page by page below the page of the interrupt handler, never the
// handler's own page, and no further than this below it.
constexpr uint64_t SCAN_PAGE_SIZE = 0x1000;
constexpr uint64_t SCAN_OFFSET_LIMIT = 0x7FF000;
// "MZ", the first two bytes of an executable image.
constexpr uint16_t IMAGE_SIGNATURE = 0x5A4D;
// One long-mode interrupt gate.
constexpr uint32_t IDT_GATE_SIZE = 16;

// What GetLastHitBreakpoint reports besides the address.
constexpr ULONG LAST_HIT_ACCESS_WIDTH = 4;
constexpr DATA_ACCESS_TYPE LAST_HIT_ACCESS_TYPE = daBoth;
constexpr ULONG LAST_HIT_TYPE = DBGENG_EXDI3_IOCTL_BREAKPOINT_CODE;

// Little-endian loads, whatever the host.
uint64_t LoadLittleEndian(const uint8_t* bytes, uint32_t size) {
  uint64_t value = 0;
  for (uint32_t i = size; i-- > 0;) {
    value = (value << 8) | bytes[i];
  }
  return value;
}
uint32_t LoadU32(const uint8_t* bytes) {
  return static_cast<uint32_t>(LoadLittleEndian(bytes, 4));
}
uint64_t LoadU64(const uint8_t* bytes) {
  return LoadLittleEndian(bytes, 8);
}

s_KOLTaddr LinearAddress(uint64_t offset) {
  s_KOLTaddr address{};
  address.kind = KOLT_ADDR_LINEAR;
  address.offset = offset;
  return address;
}

kolt_struct_s_kuextreg MsrRequest(uint32_t index) {
  kolt_struct_s_kuextreg request{};
  request.Instruction = KOLT_KUEXT_MSR;
  request.msr.msrIndex = index;
  return request;
}

// The handler address of a long-mode interrupt gate: bits 0-15, 16-31 and 32-63 lie apart.
uint64_t InterruptHandlerAddress(const uint8_t (&gate)[IDT_GATE_SIZE]) {
  return LoadLittleEndian(gate, 2) | (LoadLittleEndian(gate + 6, 2) << 16) |
         (LoadLittleEndian(gate + 8, 4) << 32);
}

// Hands the first min(outputSize, 8) bytes of the value (least significant first) to the
// debugger in a new byte array.
HRESULT HandOutValue(uint64_t value, DWORD outputSize, SAFEARRAY** output) {
  uint8_t bytes[sizeof(uint64_t)];
  for (uint32_t i = 0; i < sizeof bytes; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  const auto count = static_cast<uint32_t>(std::min<DWORD>(outputSize, sizeof bytes));
  if (ConvertBytesToSaveArray(bytes, count, output) != S_OK) {
    EXDI_LOG_AS(5, IOCTL_METHOD) << "ConvertBytesToSaveArray Failed";
    return E_FAIL;
  }
  return S_OK;
}

// Tries each hardware thread in turn, from index 0, until one running at CPL 0 yields the kernel
// base; the last thread tried stays the current one.
HRESULT SearchNtKernelBase(KoltHelper& gate,
                           const std::function<HRESULT(uint64_t*)>& kernelAddressOfCurrentThread,
                           uint64_t* base) {
  kolt_s_thread_state counted{};
  if (gate.ExecuteKolt(&CKOLT::HardwareThreadCommand, KOLT_HWTHREAD_GETCOUNT, &counted) !=
      KOLT_OK) {
    return E_FAIL;
  }
  for (uint32_t index = 0; index < counted.threadIndex; ++index) {
    EXDI_LOG_AS(2, IOCTL_METHOD) << "Searching Kernel Address using thread " << index;
    if (!SelectHardwareThread(gate, index)) {
      return E_FAIL;
    }
    kolt_u_regval cs{};
    if (gate.ExecuteKolt(&CKOLT::ReadRegister, KOLT_REG_CS, &cs) != KOLT_OK) {
      EXDI_LOG_AS(5, IOCTL_METHOD) << "Failed to read value for CS register";
      continue;
    }
    const uint64_t cpl = cs.u64 & 3;
    if (cpl != 0) {
      EXDI_LOG_AS(2, IOCTL_METHOD)
          << "Thread " << index << " cannot be used for initializtion. CPL " << cpl;
      continue;
    }
    if (kernelAddressOfCurrentThread(base) == S_OK) {
      return S_OK;
    }
  }
  EXDI_LOG_AS(3, IOCTL_METHOD) << "Failed to get the NT kernel address. Restart the session once "
                                  "the target has switched to kernel mode.";
  return E_FAIL;
}

// The line a failed memory-read request logs before its address.
const char* MemoryReadFailureText(ExdiIoctlCode code) {
  switch (code) {
    case ExdiIoctlCode::SpecialRegisterRead:
      return "Error Ioctl Special register read ";
    case ExdiIoctlCode::SystemMemRead:
      return "Error Ioctl System mem read";
    default:
      return "Error Ioctl Hypervisor mode mem read ";
  }
}

// The request's length: the element count of the array's first (left-most) dimension, whose
// bounds are stored last, but never more than the array holds in all (another dimension of 0
// elements leaves no data behind a first dimension that claims some).
uint32_t IoctlInputLength(const SAFEARRAY& array) {
  if (array.cDims == 0) {
    return 0;
  }
  uint64_t total = 1;
  for (USHORT dimension = 0; dimension < array.cDims; ++dimension) {
    total = std::min<uint64_t>(total * array.rgsabound[dimension].cElements, UINT32_MAX);
  }
  return static_cast<uint32_t>(
      std::min<uint64_t>(array.rgsabound[array.cDims - 1].cElements, total));
}

}  // namespace

STDMETHODIMP CExdiServer::Ioctl(SAFEARRAY* pInputBuffer, DWORD dwBuffOutSize,
                                SAFEARRAY** pOutputBuffer) noexcept {
  try {
    // Every answer without output, failures included, leaves the caller a null array rather
    // than whatever its variable held.
    if (pOutputBuffer != nullptr) {
      *pOutputBuffer = nullptr;
    }
    if (pInputBuffer == nullptr || pOutputBuffer == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    VARTYPE type = VT_EMPTY;
    const uint32_t length = IoctlInputLength(*pInputBuffer);
    if (FAILED(SafeArrayGetVartype(pInputBuffer, &type)) || type != VT_UI1 ||
        pInputBuffer->pvData == nullptr || length < sizeof(uint32_t)) {
      EXDI_LOG_AT(5) << "E_INVALIDARG";
      return E_INVALIDARG;
    }
    const auto* input = static_cast<const uint8_t*>(pInputBuffer->pvData);
    const uint32_t rawCode = LoadU32(input);
    EXDI_LOG_AT(5) << std::hex << rawCode;

    const auto code = static_cast<ExdiIoctlCode>(rawCode);
    switch (code) {
      case ExdiIoctlCode::StoreKpcrOffset: {
        if (length != EXDI_IOCTL_STORE_KPCR_LENGTH) {
          EXDI_LOG_AT(5) << "E_INVALIDARG";
          return E_INVALIDARG;
        }
        const uint32_t processor = LoadU32(input + 4);
        const uint64_t kpcr = LoadU64(input + 8);
        // Nothing to store is no error: the answer carries no value.
        if (kpcr == 0 || processor >= kpcrValues_.size()) {
          return S_OK;
        }
        kpcrValues_[processor] = kpcr;
        EXDI_LOG_AT(5) << "kpcrOffset for thread" << std::hex << processor << " is " << kpcr;
        return HandOutValue(kpcr, dwBuffOutSize, pOutputBuffer);
      }
      case ExdiIoctlCode::GetNtKernelBase: {
        uint64_t base = 0;
        const auto kernelAddress = [this](uint64_t* found) { return getKernelAddress(found); };
        if (SearchNtKernelBase(*gate_, kernelAddress, &base) != S_OK) {
          return E_FAIL;
        }
        return HandOutValue(base, dwBuffOutSize, pOutputBuffer);
      }
      case ExdiIoctlCode::SpecialRegisterRead:
      case ExdiIoctlCode::SystemMemRead:
      case ExdiIoctlCode::HypervisorModeMemRead: {
        if (length != EXDI_IOCTL_MEMORY_READ_LENGTH) {
          EXDI_LOG_AT(5) << "E_INVALIDARG";
          return E_INVALIDARG;
        }
        const uint64_t address = LoadU64(input + 8);
        // Only the low 32 bits of the count are used.
        const uint32_t count = LoadU32(input + 16);
        const HRESULT read = ReadVirtualMemory(address, count, pOutputBuffer);
        if (SUCCEEDED(read)) {
          return read;
        }
        EXDI_LOG_AT(2) << MemoryReadFailureText(code) << std::hex << address;
        return E_FAIL;
      }
      default:
        EXDI_LOG_AT(5) << "IOCTL call " << rawCode << " is not supported";
        return E_FAIL;
    }
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::GetNumberOfProcessors(DWORD* pdwNumberOfProcessors) noexcept {
  try {
    if (pdwNumberOfProcessors == nullptr) {
      return E_POINTER;
    }
    kolt_s_thread_state counted{};
    if (gate_->ExecuteKolt(&CKOLT::HardwareThreadCommand, KOLT_HWTHREAD_GETCOUNT, &counted) !=
        KOLT_OK) {
      return E_FAIL;
    }
    kpcrValues_.resize(counted.threadIndex);
    *pdwNumberOfProcessors = counted.threadIndex;
    return S_OK;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::GetLastHitBreakpoint(
    PDBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT pBreakpointInformation) noexcept {
  try {
    if (pBreakpointInformation == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    // The stop the debugger was last told of, and the thread that stopped, whichever thread was
    // selected since to read registers; nothing when it was last told the target runs.
    if (lastReported_.status != rsHalted) {
      EXDI_LOG_AT(2) << "No stop was reported: no breakpoint hit to answer";
      return E_FAIL;
    }
    // The instruction address stands for code and data breakpoints alike.
    pBreakpointInformation->Address = lastReported_.address;
    pBreakpointInformation->AccessWidth = LAST_HIT_ACCESS_WIDTH;
    pBreakpointInformation->AccessType = LAST_HIT_ACCESS_TYPE;
    pBreakpointInformation->Type = LAST_HIT_TYPE;
    EXDI_LOG_AT(2) << "Last Hit Breakpoint: " << std::hex << lastReported_.address;
    return S_OK;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::GetKPCRForProcessor(DWORD dwProcessorNumber,
                                              ULONGLONG* pKPCRPointer) noexcept {
  try {
    if (pKPCRPointer == nullptr) {
      return E_POINTER;
    }
    // Only processors counted by GetNumberOfProcessors have a cache entry; others are read and
    // answered every time.
    const bool cacheable = dwProcessorNumber < kpcrValues_.size();
    if (cacheable && kpcrValues_[dwProcessorNumber] != 0) {
      *pKPCRPointer = kpcrValues_[dwProcessorNumber];
      return S_OK;
    }
    if (!SelectHardwareThread(*gate_, dwProcessorNumber)) {
      return E_FAIL;
    }
    kolt_struct_s_kuextreg request = MsrRequest(MSR_GS_KERNEL_BASE);
    kolt_u_regval value{};
    if (gate_->ExecuteKolt(&CKOLT::ReadKUExtendedRegister, &request, &value) != KOLT_OK) {
      return E_FAIL;
    }
    EXDI_LOG_AT(5) << "MSR_GS_KERNEL_VALUE " << std::hex << value.u64;
    if (value.u64 == 0) {
      return E_NOTIMPL;
    }
    if (cacheable) {
      kpcrValues_[dwProcessorNumber] = value.u64;
    }
    *pKPCRPointer = value.u64;
    return S_OK;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::ReadKdVersionBlock(DWORD, SAFEARRAY**) noexcept {
  try {
    EXDI_LOG_AT(5) << "E_NOTIMPL";
  } catch (...) {
    // A log line that cannot be written changes nothing about the answer.
  }
  return E_NOTIMPL;
}

STDMETHODIMP CExdiServer::ReadMSR(DWORD dwProcessorNumber, DWORD dwRegisterIndex,
                                  ULONGLONG* pValue) noexcept {
  try {
    if (pValue == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    const bool cpuid = (dwRegisterIndex >> 24) == CPUID_PSEUDO_INDEX_TAG;
    const uint32_t letter = dwRegisterIndex & 0xFF;
    if (cpuid && (letter < 'a' || letter > 'd')) {
      EXDI_LOG_AT(5) << "E_INVALIDARG";
      return E_INVALIDARG;
    }
    // Both reads run on the processor the debugger names; it stays the current one.
    if (!SelectHardwareThread(*gate_, dwProcessorNumber)) {
      return E_FAIL;
    }
    if (cpuid) {
      const uint32_t leaf = (dwRegisterIndex >> 16) & 0xFF;
      const uint32_t subleaf = (dwRegisterIndex >> 8) & 0xFF;
      uint32_t result = 0;
      if (!_readCpuid(leaf, subleaf, letter - 'a', &result)) {
        return E_FAIL;
      }
      *pValue = result;
      return S_OK;
    }
    uint64_t value = 0;
    if (!_readMsr(dwRegisterIndex, &value)) {
      return E_FAIL;
    }
    *pValue = value;
    return S_OK;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::WriteMSR(DWORD dwProcessorNumber, DWORD dwRegisterIndex,
                                   ULONGLONG value) noexcept {
  try {
    // The write runs on the processor the debugger names; it stays the current one.
    if (!SelectHardwareThread(*gate_, dwProcessorNumber)) {
      return E_FAIL;
    }
    kolt_struct_s_kuextreg request = MsrRequest(dwRegisterIndex);
    kolt_u_regval written{};
    written.u64 = value;
    return gate_->ExecuteKolt(&CKOLT::WriteKUExtendedRegister, &request, &written) == KOLT_OK
               ? S_OK
               : E_FAIL;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

HRESULT CExdiServer::getKernelAddress(uint64_t* base) {
  kolt_struct_s_kuextreg request = MsrRequest(MSR_LSTAR);
  kolt_u_regval lstar{};
  if (gate_->ExecuteKolt(&CKOLT::ReadKUExtendedRegister, &request, &lstar) != KOLT_OK) {
    EXDI_LOG_AT(5) << "Failed to read MSR " << std::hex << MSR_LSTAR;
  } else {
    EXDI_LOG_AT(1) << "KU32_LSTAR_MSR value = " << std::hex << lstar.u64;
  }

  kolt_u_regval idtBase{};
  if (gate_->ExecuteKolt(&CKOLT::ReadRegister, KOLT_REG_IDT_BASE, &idtBase) != KOLT_OK) {
    EXDI_LOG_AT(5) << "Failed to read idtr register ";
    return E_FAIL;
  }
  s_KOLTaddr gateAddress = LinearAddress(idtBase.u64);
  uint8_t gate0[IDT_GATE_SIZE] = {};
  if (gate_->ExecuteKolt(&CKOLT::ReadMem, &gateAddress, gate0, IDT_GATE_SIZE) != KOLT_OK) {
    return E_FAIL;
  }
  const uint64_t handler = InterruptHandlerAddress(gate0);
  EXDI_LOG_AT(1) << "Vector address found = " << std::hex << handler;

  // The image starts on a page boundary below its handler; the scan stops at address 0 rather
  // than wrap to the top of the address space.
  const uint64_t handlerPage = handler & ~(SCAN_PAGE_SIZE - 1);
  for (uint64_t offset = SCAN_PAGE_SIZE; offset < SCAN_OFFSET_LIMIT && offset <= handlerPage;
       offset += SCAN_PAGE_SIZE) {
    const uint64_t candidate = handlerPage - offset;
    s_KOLTaddr address = LinearAddress(candidate);
    uint8_t signature[sizeof(IMAGE_SIGNATURE)] = {};
    if (gate_->ExecuteKolt(&CKOLT::ReadMem, &address, signature,
                           static_cast<uint32_t>(sizeof signature)) != KOLT_OK) {
      EXDI_LOG_AT(5) << "Failed to read address " << std::hex << candidate;
      continue;
    }
    if (LoadLittleEndian(signature, sizeof signature) == IMAGE_SIGNATURE) {
      *base = candidate;
      EXDI_LOG_AT(1) << "SysApp Base address found at " << std::hex << candidate;
      return S_OK;
    }
  }
  return E_FAIL;
}
