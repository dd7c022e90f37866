#pragma once

#include <cstdint>
#include <memory>

#include "platform/vesk/VeskApi.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

// One DMA-capable device with its configuration, moving one block of target physical memory into
// or out of library shared memory in as many library steps as the library needs. Owned by one
// caller for one transfer.
class DmaStream : public VESKServiceWrapper<Service_Dma, DmaStream> {
 public:
  // Asks the library for the device's default configuration; a refusal throws KOLTStdException.
  DmaStream(std::uint32_t dmaDeviceId, std::shared_ptr<IVESKApi> veskApiAccess);
  ~DmaStream() override;

  // Bytes moved, never more than asked: fewer when a step moved nothing. A refused step ends the
  // transfer (what was moved stays moved) and throws KOLTStdException.
  std::uint32_t Read(std::uint64_t sharedMemory, std::uint64_t physicalAddress,
                     std::uint32_t bytes);
  std::uint32_t Write(std::uint64_t sharedMemory, std::uint64_t physicalAddress,
                      std::uint32_t bytes);

 private:
  using TransferSlot = VESK_ERROR (*)(VESK_UINT32, const VESK_DmaConfigAccessMethod*,
                                      const VESK_Address*, VESK_UINT32, VESK_UINT32, VESK_UINT64,
                                      VESK_UINT32*);

  std::uint32_t Transfer(TransferSlot Service_Dma::*slot, const char* method, const char* callText,
                         std::uint64_t sharedMemory, std::uint64_t physicalAddress,
                         std::uint32_t bytes);

  std::uint32_t m_dmaDeviceId;
  // The library's configuration of the device; only handed back to it.
  VESK_DmaConfigAccessMethod m_configAccessMethod{};
};

}  // namespace KOLTVESK
