#include "exdi/DmaHelperSorvane.h"

#include "exdi/KoltHelper.h"

bool DmaHelperSorvane::Read(uint64_t physicalAddress, uint32_t size, uint64_t sharedMemory) {
  KOLTVESK::VESKKOLTBase::DmaDevices devices;
  if (Gate()->ExecuteKolt(&KOLTVESK::VESKKOLTBase::GetDmaDevices, devices) != KOLT_OK) {
    EXDI_LOG_AT(4) << "Failed to get DMA capable devices: " << Gate()->GetLastErrorText();
    return false;
  }
  for (const auto& [deviceId, name] : devices) {
    uint32_t done = 0;
    if (Gate()->ExecuteKolt(&KOLTVESK::VESKKOLTBase::DmaRead, deviceId, sharedMemory,
                            physicalAddress, size, &done) != KOLT_OK) {
      EXDI_LOG_AT(2) << "Failed to Read from " << name << " Error: " << Gate()->GetLastErrorText();
      return false;
    }
    if (done == size) {
      return true;
    }
    EXDI_LOG_AT(2) << "Failed to Read requested amount from " << name << " read:requested " << done
                   << ":" << size;
  }
  return false;
}

bool DmaHelperSorvane::Write(uint64_t physicalAddress, uint32_t size, uint64_t sharedMemory) {
  KOLTVESK::VESKKOLTBase::DmaDevices devices;
  if (Gate()->ExecuteKolt(&KOLTVESK::VESKKOLTBase::GetDmaDevices, devices) != KOLT_OK) {
    EXDI_LOG_AT(4) << "Failed to get DMA capable devices: " << Gate()->GetLastErrorText();
    return false;
  }
  for (const auto& [deviceId, name] : devices) {
    uint32_t done = 0;
    if (Gate()->ExecuteKolt(&KOLTVESK::VESKKOLTBase::DmaWrite, deviceId, sharedMemory,
                            physicalAddress, size, &done) != KOLT_OK) {
      EXDI_LOG_AT(2) << "Failed to Write to " << name << " Error: " << Gate()->GetLastErrorText();
      return false;
    }
    if (done == size) {
      return true;
    }
    EXDI_LOG_AT(2) << "Failed to Write requested amount to " << name << " written:requested "
                   << done << ":" << size;
  }
  return false;
}
