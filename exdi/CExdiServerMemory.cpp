// Memory and I/O-port access of the server, and the DMA read cache behind 4096-byte physical
// reads.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "exdi/BlockBitmap.h"
#include "exdi/CExdiServer.h"
#include "exdi/ComOutputConversion.h"
#include "exdi/DmaHelper.h"
#include "exdi/KoltHelper.h"
#include "exdi/ScopedSharedMemory.h"

namespace {

// Only one-page physical reads take the DMA path.
constexpr DWORD DMA_PAGE_SIZE = 4096;

// A 0-byte read still hands out an (empty) array; this stands in for the missing buffer.
constexpr uint8_t NO_BYTES = 0;

s_KOLTaddr MakeAddress(kolt_e_addrkind kind, uint64_t offset) {
  s_KOLTaddr address{};
  address.kind = kind;
  address.offset = offset;
  return address;
}

const uint8_t* BytesOrEmpty(const std::vector<uint8_t>& buffer) {
  return buffer.empty() ? &NO_BYTES : buffer.data();
}

// The bytes of a debugger's input array: one dimension of VT_UI1 elements.
struct InputBytes {
  uint8_t* data = nullptr;
  uint32_t count = 0;
};

bool ReadInputBytes(SAFEARRAY* array, InputBytes* bytes) {
  VARTYPE type = VT_EMPTY;
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_UI1) {
    return false;
  }
  bytes->count = array->rgsabound[0].cElements;
  bytes->data = static_cast<uint8_t*>(array->pvData);
  // An array that claims elements but has no data would be read through a null pointer.
  return bytes->count == 0 || bytes->data != nullptr;
}

// Sets the access alignment of memory reads for one read and puts the old value back afterwards,
// whatever the read's outcome. The results of both settings are not examined: the setting is
// state of the target-control object and cannot be refused.
class ScopedAlignment {
 public:
  ScopedAlignment(KoltHelper& gate, kolt_e_align alignment) : gate_(gate) {
    gate_.ExecuteKolt(&CKOLTDefault::SetAlignment, alignment, &old_);
  }
  ScopedAlignment(const ScopedAlignment&) = delete;
  ScopedAlignment& operator=(const ScopedAlignment&) = delete;
  ~ScopedAlignment() {
    try {
      kolt_e_align replaced = old_;
      gate_.ExecuteKolt(&CKOLTDefault::SetAlignment, old_, &replaced);
    } catch (...) {
      // Nothing may leave a destructor; a gate that throws here has already failed the read.
    }
  }

 private:
  KoltHelper& gate_;
  kolt_e_align old_ = KOLT_ALIGN_8;
};

// One read through the target-control object at the alignment given, into a buffer of size
// bytes filled with fill first. The size comes from the debugger: one the object refuses is
// refused before a buffer is made for it (a request of 4 GiB would otherwise hold that much
// memory for nothing).
kolt_e_ret ReadThroughObject(KoltHelper& gate, kolt_e_align alignment, s_KOLTaddr address,
                             uint32_t size, uint8_t fill, std::vector<uint8_t>& buffer) {
  const ScopedAlignment scoped(gate, alignment);
  if (gate.ExecuteKolt(&KOLTVESK::VESKKOLTBase::CheckReadSize, size) != KOLT_OK) {
    return KOLT_FAILED;
  }
  buffer.assign(size, fill);
  return gate.ExecuteKolt(&CKOLT::ReadMem, &address, buffer.data(), size);
}

// The methods are noexcept and their sizes come from the debugger: an allocation that fails, or
// any other exception, is answered at the method boundary instead of ending the host. Called from
// inside a catch handler.
// The write methods' arguments: S_OK with the array's bytes, or the refusal, logged under the
// method's own name.
HRESULT TakeWriteArguments(const char* method, SAFEARRAY* buffer, const DWORD* bytesWritten,
                           InputBytes* bytes) {
  if (buffer == nullptr || bytesWritten == nullptr) {
    EXDI_LOG_AS(5, method) << "E_POINTER";
    return E_POINTER;
  }
  if (!ReadInputBytes(buffer, bytes)) {
    EXDI_LOG_AS(5, method) << "E_INVALIDARG";
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT AnswerCurrentException(const char* method) noexcept {
  HRESULT result = E_FAIL;
  // Stays valid after the inner handler: the outer one keeps the exception alive.
  const char* what = "";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  } catch (const std::exception& exception) {
    what = exception.what();
  } catch (...) {
  }
  try {
    if (result == E_OUTOFMEMORY) {
      EXDI_LOG_AS(5, method) << "E_OUTOFMEMORY";
    } else {
      EXDI_LOG_AS(2, method) << "Unexpected exception: " << what;
    }
  } catch (...) {
    // The answer matters more than its log line.
  }
  return result;
}

}  // namespace

STDMETHODIMP CExdiServer::ReadVirtualMemory(ADDRESS_TYPE Address, DWORD dwBytesToRead,
                                            SAFEARRAY** pReadBuffer) noexcept {
  try {
    EXDI_LOG_AT(5) << std::hex << Address;
    if (pReadBuffer == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    std::vector<uint8_t> buffer;
    if (ReadThroughObject(*gate_, KOLT_ALIGN_64, MakeAddress(KOLT_ADDR_LINEAR, Address),
                          dwBytesToRead, 0, buffer) != KOLT_OK) {
      EXDI_LOG_AT(5) << "Failed to read from virtual memory address " << std::hex << Address
                     << " Error: " << gate_->GetLastErrorText();
      return E_FAIL;
    }
    uint32_t value = 0;
    if (dwBytesToRead >= 1) {
      value = buffer[0];
    }
    if (dwBytesToRead >= 2) {
      value |= uint32_t{buffer[1]} << 8;
    }
    EXDI_LOG_AT(5) << "Read virtual memory addr: " << std::hex << Address;
    EXDI_LOG_AT(5) << "Read virtual memory size: " << dwBytesToRead;
    EXDI_LOG_AT(5) << "Read virtual memory value: " << value;
    return SUCCEEDED(ConvertBytesToSaveArray(BytesOrEmpty(buffer), dwBytesToRead, pReadBuffer))
               ? S_OK
               : E_FAIL;
  } catch (...) {
    return AnswerCurrentException("CExdiServer::ReadVirtualMemory");
  }
}

STDMETHODIMP CExdiServer::WriteVirtualMemory(ADDRESS_TYPE Address, SAFEARRAY* pBuffer,
                                             DWORD* pdwBytesWritten) noexcept {
  try {
    InputBytes bytes;
    if (const HRESULT refused =
            TakeWriteArguments("CExdiServer::WriteVirtualMemory", pBuffer, pdwBytesWritten, &bytes);
        FAILED(refused)) {
      return refused;
    }
    EXDI_LOG_AT(5) << "Write virtual memory addr: " << std::hex << Address << " for " << std::dec
                   << bytes.count << " bytes";
    s_KOLTaddr address = MakeAddress(KOLT_ADDR_LINEAR, Address);
    ForgetDmaWindow();
    if (gate_->ExecuteKolt(&CKOLT::WriteMem, &address, bytes.data, bytes.count) != KOLT_OK) {
      EXDI_LOG_AT(4) << "Failed to write to virtual memory address "
                     << static_cast<int64_t>(Address) << " Error: " << gate_->GetLastErrorText();
      return E_FAIL;
    }
    *pdwBytesWritten = bytes.count;
    return S_OK;
  } catch (...) {
    return AnswerCurrentException("CExdiServer::WriteVirtualMemory");
  }
}

STDMETHODIMP CExdiServer::ReadPhysicalMemoryOrPeriphIO(ADDRESS_TYPE Address,
                                                       ADDRESS_SPACE_TYPE AddressSpace,
                                                       DWORD dwBytesToRead,
                                                       SAFEARRAY** pReadBuffer) noexcept {
  try {
    if (pReadBuffer == nullptr) {
      EXDI_LOG_AT(5) << "E_INVALIDARG";
      return E_INVALIDARG;
    }
    if (AddressSpace == astPhysicalMemory) {
      std::vector<uint8_t> buffer;
      // The DMA cache needs its page map, which exists only when DMA was set up at connection,
      // and serves only the addresses the map covers; other pages are read as any other size is.
      const bool dmaPage =
          dwBytesToRead == DMA_PAGE_SIZE && dmaHelper_ && dmaPageMap_ && dmaHelper_->IsEnabled();
      bool read = false;
      if (dmaPage && dmaHelper_->IsInExcludedRange(Address, DMA_PAGE_SIZE)) {
        // Answered without touching the target.
        buffer.assign(DMA_PAGE_SIZE, 0xFF);
        read = true;
      } else if (dmaPage && dmaPageMap_->ChunkFor(Address) != nullptr) {
        buffer.assign(DMA_PAGE_SIZE, 0xFF);
        read = CachedDMARead(buffer.data(), Address, DMA_PAGE_SIZE);
        if (!read) {
          // No DMA-capable device, a refused transfer or no window: the page is read the
          // ordinary way, once.
          EXDI_LOG_AT(2) << "DMA read failed at " << std::hex << Address
                         << ", reading it without DMA";
        }
      }
      if (!read &&
          ReadThroughObject(*gate_, KOLT_ALIGN_32, MakeAddress(KOLT_ADDR_PHYSICAL, Address),
                            dwBytesToRead, 0xFF, buffer) != KOLT_OK) {
        EXDI_LOG_AT(5) << "Failed to read from physical memory address "
                       << static_cast<int64_t>(Address) << " Error: " << gate_->GetLastErrorText();
        return E_FAIL;
      }
      EXDI_LOG_AT(5) << "Read physical memory addr: " << std::hex << Address;
      EXDI_LOG_AT(5) << "Read physical memory size: " << dwBytesToRead;
      EXDI_LOG_AT(5) << "Read physical memory value: "
                     << (buffer.empty() ? 0u : unsigned{buffer[0]});
      return SUCCEEDED(ConvertBytesToSaveArray(BytesOrEmpty(buffer), dwBytesToRead, pReadBuffer))
                 ? S_OK
                 : E_FAIL;
    }
    if (AddressSpace == astIoSpace) {
      s_KOLTaddr port = MakeAddress(KOLT_ADDR_LINEAR, Address);
      kolt_u_regval value{};
      if (gate_->ExecuteKolt(&CKOLT::ReadPort, &port, static_cast<uint32_t>(dwBytesToRead),
                             &value) != KOLT_OK) {
        EXDI_LOG_AT(2) << "Failed to read from IO Port" << static_cast<int64_t>(Address)
                       << " Error: " << gate_->GetLastErrorText();
        return E_FAIL;
      }
      // The target-control object accepts widths of 1, 2 and 4 bytes only; the bound keeps the
      // copy inside the value all the same.
      const uint32_t width = std::min<uint32_t>(dwBytesToRead, sizeof(value.bytes));
      EXDI_LOG_AT(5) << "Read IO port: " << Address;
      EXDI_LOG_AT(5) << "Read IO port size: " << dwBytesToRead;
      EXDI_LOG_AT(5) << "Read IO port return value: " << value.u64;
      return SUCCEEDED(ConvertBytesToSaveArray(value.bytes, width, pReadBuffer)) ? S_OK : E_FAIL;
    }
    return E_INVALIDARG;
  } catch (...) {
    return AnswerCurrentException("CExdiServer::ReadPhysicalMemoryOrPeriphIO");
  }
}

STDMETHODIMP CExdiServer::WritePhysicalMemoryOrPeriphIO(ADDRESS_TYPE Address,
                                                        ADDRESS_SPACE_TYPE AddressSpace,
                                                        SAFEARRAY* pBuffer,
                                                        DWORD* pdwBytesWritten) noexcept {
  try {
    InputBytes bytes;
    if (const HRESULT refused = TakeWriteArguments("CExdiServer::WritePhysicalMemoryOrPeriphIO",
                                                   pBuffer, pdwBytesWritten, &bytes);
        FAILED(refused)) {
      return refused;
    }
    if (AddressSpace == astPhysicalMemory) {
      EXDI_LOG_AT(5) << "Write physical memory addr: " << std::hex << Address << " for " << std::dec
                     << bytes.count << " bytes";
      s_KOLTaddr address = MakeAddress(KOLT_ADDR_PHYSICAL, Address);
      ForgetDmaWindow();
      if (gate_->ExecuteKolt(&CKOLT::WriteMem, &address, bytes.data, bytes.count) != KOLT_OK) {
        EXDI_LOG_AT(4) << "Failed to write to physical memory address "
                       << static_cast<int64_t>(Address) << " Error: " << gate_->GetLastErrorText();
        return E_FAIL;
      }
    } else if (AddressSpace == astIoSpace) {
      kolt_u_regval value{};
      std::memcpy(value.bytes, bytes.data, std::min<size_t>(bytes.count, sizeof(value.bytes)));
      EXDI_LOG_AT(5) << "Write to IO port: " << Address;
      s_KOLTaddr port = MakeAddress(KOLT_ADDR_LINEAR, Address);
      if (gate_->ExecuteKolt(&CKOLT::WritePort, &port, bytes.count, &value) != KOLT_OK) {
        EXDI_LOG_AT(2) << "Failed to write to IO Port" << static_cast<int64_t>(Address)
                       << " Error: " << gate_->GetLastErrorText();
        return E_FAIL;
      }
    } else {
      return E_INVALIDARG;
    }
    *pdwBytesWritten = bytes.count;
    return S_OK;
  } catch (...) {
    return AnswerCurrentException("CExdiServer::WritePhysicalMemoryOrPeriphIO");
  }
}

bool CExdiServer::CachedDMARead(uint8_t* buffer, uint64_t physicalAddress, uint32_t size) {
  if (!dmaHelper_ || !dmaHelper_->IsEnabled() || !dmaPageMap_) {
    return false;
  }
  // The first request of a block marks it and is then read like any other.
  if (!dmaPageMap_->Test(physicalAddress)) {
    dmaPageMap_->Set(physicalAddress);
  }

  if (dmaWindow_ && dmaWindow_->Covers(physicalAddress, size)) {
    std::memcpy(buffer, dmaWindow_->Mapped() + (physicalAddress - dmaWindow_->Start()), size);
    return true;
  }

  const BlockBitmap::Chunk* chunk = dmaPageMap_->ChunkFor(physicalAddress);
  if (chunk == nullptr) {
    EXDI_LOG_AT(4) << "Failed to get continues memory chunk for " << physicalAddress;
    return false;
  }
  // The run covers the consecutive marked blocks from the request's own block on and ends at the
  // end of its chunk at the latest: blocks past it were never asked for, so never checked against
  // the excluded range.
  const uint32_t firstBit = dmaPageMap_->BitInChunk(physicalAddress);
  uint32_t endBit = firstBit;
  while (endBit < BlockBitmap::BITS_PER_CHUNK &&
         (((*chunk)[endBit / 64] >> (endBit % 64)) & 1u) != 0) {
    ++endBit;
  }
  const uint64_t blockStart = (physicalAddress >> dmaPageMap_->BlockShift())
                              << dmaPageMap_->BlockShift();
  const uint64_t runEnd = blockStart + uint64_t{endBit - firstBit} * dmaPageMap_->BlockSize();
  // The request itself is always read whole, also when it reaches past the run.
  const uint32_t run = static_cast<uint32_t>(std::max<uint64_t>(runEnd - physicalAddress, size));
  EXDI_LOG_AT(1) << "DMA Read " << std::hex << physicalAddress << " size " << run;

  auto window = std::make_unique<ScopedSharedMemory>(gate_, physicalAddress, run);
  if (!window->Allocate()) {
    EXDI_LOG_AT(4) << "FAILED to allocate shared memory";
    return false;
  }
  if (!dmaHelper_->Read(physicalAddress, run, window->Handle())) {
    EXDI_LOG_AT(4) << "DMA configuration Failed" << physicalAddress << "size " << run;
    return false;
  }
  std::memcpy(buffer, window->Mapped(), size);
  dmaWindow_ = std::move(window);
  return true;
}
