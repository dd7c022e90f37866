#pragma once

#include <cstdint>
#include <memory>

#include "vesk/BitDataService.h"
#include "vesk/OperationReceipt.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

class StateManagerList;

// Library service 8: target memory and I/O ports of one hardware thread, and the conversion of
// segment:offset addresses. Every operation first requires the thread to be halted.
class MemoryService : public VESKServiceWrapper<Service_Memory, MemoryService> {
 public:
  MemoryService(std::shared_ptr<IVESKApi> veskApiAccess,
                std::shared_ptr<OperationReceipt> operationReceipt,
                std::shared_ptr<BitDataService> bitDataService,
                std::shared_ptr<StateManagerList> stateManagers);
  ~MemoryService() override;

  // Throws 45 for a read the library cannot be asked for: its byte count, elementCount x
  // elementSize, must fit 32 bits. Touches nothing.
  static void RequireReadableSize(std::uint32_t elementCount, std::uint32_t elementSize);

  // Fills elementCount x elementSize bytes of buffer, reading elements of elementSize bytes.
  void ReadMemory(std::uint32_t did, const VESK_Address* address, std::uint32_t elementCount,
                  std::uint32_t elementSize, std::uint8_t* buffer) const;
  void WriteMemory(std::uint32_t did, const VESK_Address* address, std::uint32_t byteCount,
                   const std::uint8_t* data) const;

  // Writes the port's value into the first portByteSize (1, 2 or 4) bytes of *value and leaves
  // its other bytes as they were.
  void ReadIO(std::uint32_t did, std::uint32_t port, std::uint32_t portByteSize,
              std::uint32_t* value) const;
  void WriteIO(std::uint32_t did, std::uint32_t port, std::uint32_t portByteSize,
               std::uint32_t value) const;

  // The linear (destinationType 1) or physical (0) address of segment:offset.
  std::uint64_t ConvertFromLogicalAddress(std::uint32_t did, std::uint16_t segment,
                                          std::uint64_t offset,
                                          std::uint32_t destinationType) const;

 private:
  std::shared_ptr<OperationReceipt> _operationReceipt;
  std::shared_ptr<BitDataService> _bitDataService;
  std::shared_ptr<StateManagerList> _stateManagers;
};

}  // namespace KOLTVESK
