// The request codes of IeXdiServer3::Ioctl: the first u32 (little-endian) of the input bytes.
#pragma once

#include <cstdint>

enum class ExdiIoctlCode : uint32_t {
  // u32 code, u32 processor number, u64 KPCR value (16 bytes): stores the processor's KPCR.
  StoreKpcrOffset = 0x8670,
  // The code alone: the NT kernel's image base.
  GetNtKernelBase = 0x8671,
  // u32 code, u32 unused, u64 virtual address, u64 byte count (24 bytes): the bytes read. The
  // three reads differ only in the line they log on failure.
  SpecialRegisterRead = 0x8672,
  SystemMemRead = 0x8673,
  HypervisorModeMemRead = 0x8674,
};

// Exact input lengths of the requests that carry more than the code.
inline constexpr uint32_t EXDI_IOCTL_STORE_KPCR_LENGTH = 16;
inline constexpr uint32_t EXDI_IOCTL_MEMORY_READ_LENGTH = 24;
