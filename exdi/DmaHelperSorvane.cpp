/*
 * Moves blocks between physical memory and library shared memory by trying DMA devices in turn.
 * Read and Write differ only in the library member and log texts they hand to one shared loop,
 * which asks the call gate for the device list on every transfer. A false result does not mean
 * that nothing moved, since a short attempt may have copied part of the block.
 */
#include "exdi/DmaHelperSorvane.h"

#include "exdi/KoltHelper.h"

namespace {

using DmaTransfer = kolt_e_ret (KOLTVESK::VESKKOLTBase::*)(uint32_t deviceId, uint64_t sharedMemory,
                                                           uint64_t physicalAddress, uint32_t size,
                                                           uint32_t* done);

// What the log says of one direction.
struct TransferTexts {
  const char* method;
  const char* refused;        // + device name
  const char* shortTransfer;  // + device name
  const char* doneRequested;  // + done ":" size
};

constexpr TransferTexts READ_TEXTS = {"DmaHelperSorvane::Read", "Failed to Read from ",
                                      "Failed to Read requested amount from ", " read:requested "};
constexpr TransferTexts WRITE_TEXTS = {"DmaHelperSorvane::Write", "Failed to Write to ",
                                       "Failed to Write requested amount to ",
                                       " written:requested "};

// Tries the devices in the library's order until one moves every byte; a device that refuses
// ends the transfer.
bool TransferOverDevices(KoltHelper& gate, DmaTransfer transfer, const TransferTexts& texts,
                         uint64_t physicalAddress, uint32_t size, uint64_t sharedMemory) {
  KOLTVESK::VESKKOLTBase::DmaDevices devices;
  if (gate.ExecuteKolt(&KOLTVESK::VESKKOLTBase::GetDmaDevices, devices) != KOLT_OK) {
    EXDI_LOG_AS(4, texts.method) << "Failed to get DMA capable devices: "
                                 << gate.GetLastErrorText();
    return false;
  }
  // An empty device list skips the loop and gives false without a log line.
  for (const auto& [deviceId, name] : devices) {
    uint32_t done = 0;
    // The library takes the shared memory before the physical address, the reverse of this
    // function's own order; both are uint64_t, so swapping them would still compile.
    if (gate.ExecuteKolt(transfer, deviceId, sharedMemory, physicalAddress, size, &done) !=
        KOLT_OK) {
      EXDI_LOG_AS(2, texts.method)
          << texts.refused << name << " Error: " << gate.GetLastErrorText();
      return false;
    }
    // A short transfer is not resumed: if a device reports 1024 of 4096 bytes, the log shows
    // 1024:4096 and the next device is asked for all 4096 from the same address.
    if (done == size) {
      return true;
    }
    EXDI_LOG_AS(2, texts.method) << texts.shortTransfer << name << texts.doneRequested << done
                                 << ":" << size;
  }
  return false;
}

}  // namespace

bool DmaHelperSorvane::Read(uint64_t physicalAddress, uint32_t size, uint64_t sharedMemory) {
  return TransferOverDevices(*Gate(), &KOLTVESK::VESKKOLTBase::DmaRead, READ_TEXTS, physicalAddress,
                             size, sharedMemory);
}

bool DmaHelperSorvane::Write(uint64_t physicalAddress, uint32_t size, uint64_t sharedMemory) {
  return TransferOverDevices(*Gate(), &KOLTVESK::VESKKOLTBase::DmaWrite, WRITE_TEXTS,
                             physicalAddress, size, sharedMemory);
}
