/*
 * Moves a block between target physical memory and library shared memory, in steps whose size the
 * library chooses. The constructor fetches the device configuration that every later step hands
 * back. Read and Write differ only in the table slot and error text they give Transfer, which
 * loops until all bytes are moved, a step moves nothing or a step is refused.
 */
#include "vesk/DmaStream.h"

#include "core/KOLTStdException.h"

namespace KOLTVESK {

DmaStream::DmaStream(std::uint32_t dmaDeviceId, std::shared_ptr<IVESKApi> veskApiAccess)
    : VESKServiceWrapper(VESK_SERVICE_DMA, std::move(veskApiAccess)), m_dmaDeviceId(dmaDeviceId) {
  CheckCall(InnerPtr()->GetDefaultConfigurationAccessMethod(m_dmaDeviceId, &m_configAccessMethod),
            "KOLTVESK::DmaStream::DmaStream",
            "InnerPtr()->GetDefaultConfigurationAccessMethod(m_dmaDeviceId, m_configAccessMethod)");
}

DmaStream::~DmaStream() = default;

std::uint32_t DmaStream::Read(std::uint64_t sharedMemory, std::uint64_t physicalAddress,
                              std::uint32_t bytes) {
  return Transfer(&Service_Dma::ReadToSharedMemory, "KOLTVESK::DmaStream::Read",
                  "InnerPtr()->ReadToSharedMemory(m_dmaDeviceId, m_configAccessMethod, &address, "
                  "bytesToRead - bytesRead, bytesRead, hSharedMem, &localRead)",
                  sharedMemory, physicalAddress, bytes);
}

std::uint32_t DmaStream::Write(std::uint64_t sharedMemory, std::uint64_t physicalAddress,
                               std::uint32_t bytes) {
  return Transfer(&Service_Dma::WriteFromSharedMemory, "KOLTVESK::DmaStream::Write",
                  "InnerPtr()->WriteFromSharedMemory(m_dmaDeviceId, m_configAccessMethod, "
                  "&address, bytesToWrite - bytesWritten, bytesWritten, hSharedMem, "
                  "&writtenLocally)",
                  sharedMemory, physicalAddress, bytes);
}

std::uint32_t DmaStream::Transfer(TransferSlot Service_Dma::*slot, const char* method,
                                  const char* callText, std::uint64_t sharedMemory,
                                  std::uint64_t physicalAddress, std::uint32_t bytes) {
  VESK_Address address{};
  address.size = sizeof(VESK_Address);
  address.type = VESK_ADDRESS_PHYSICAL;
  address.segment = 0;
  address.offset = physicalAddress;

  std::uint32_t moved = 0;
  // The body runs before the test, so a request for 0 bytes still makes one library call.
  do {
    const std::uint32_t left = bytes - moved;
    std::uint32_t step = 0;
    // Kept in a local so that EndTransfer goes to the table that refused the step, with no second
    // fetch inside the handler.
    Service_Dma* table = InnerPtr();
    const std::uint32_t error = (table->*slot)(m_dmaDeviceId, &m_configAccessMethod, &address, left,
                                               moved, sharedMemory, &step);
    try {
      CheckCall(error, method, callText);
    } catch (const KOLTStdException&) {
      // Lets the library end the device's part of the transfer; its answer changes nothing.
      table->EndTransfer(m_dmaDeviceId, &m_configAccessMethod, 0);
      throw;
    }
    // Without this exit, a library that reports success but moves nothing would keep the loop
    // running forever.
    if (step == 0) break;
    if (step > left) {
      // The library claims more than it was asked to move; no more than that was asked for.
      moved = bytes;
      break;
    }
    // Address and count advance together, while the shared memory handle stays the same. For 0x300
    // bytes at 0x1000, a first step of 0x200 makes the next call ask for 0x100 at 0x1200, with
    // moved at 0x200.
    address.offset += step;
    moved += step;
  } while (moved != bytes);
  return moved;
}

}  // namespace KOLTVESK
