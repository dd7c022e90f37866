#pragma once

#include <cstdint>

#include "platform/vesk/VeskApi.h"
#include "sim/model/TargetModel.h"

namespace vesksim {

// Linear to physical for one thread: linear equals physical while CR0.PG is clear; otherwise a
// real x86 walk (32-bit two-level with 4 MiB pages when CR4.PSE, PAE three-level, or four-level
// when EFER.LMA), large pages included. VESK_E_INVALID_ADDRESS for a page that is not present.
VESK_ERROR LinearToPhysical(const SimThread& thread, const PhysicalMemory& memory, uint64_t linear,
                            uint64_t* physical);

// Segment:offset to linear: real mode (CR0.PE clear) seg * 16 + offset; protected mode the base
// of the segment register whose selector matches (index and table bit), else the base of the
// GDT descriptor.
VESK_ERROR LogicalToLinear(const SimThread& thread, const PhysicalMemory& memory, uint16_t segment,
                           uint64_t offset, uint64_t* linear);

// Any address record to a physical address (the record is checked: size 24, reserved 0).
VESK_ERROR AddressToPhysical(const SimThread& thread, const PhysicalMemory& memory,
                             const VESK_Address& address, uint64_t* physical);

// Reads or writes bytes at an address record, page by page through the translation.
VESK_ERROR ReadAt(const SimThread& thread, const PhysicalMemory& memory,
                  const VESK_Address& address, uint8_t* out, uint64_t size);
VESK_ERROR WriteAt(const SimThread& thread, PhysicalMemory& memory, const VESK_Address& address,
                   const uint8_t* data, uint64_t size);

}  // namespace vesksim
