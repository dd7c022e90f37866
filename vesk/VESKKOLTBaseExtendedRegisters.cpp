// Extended registers: MSRs through the register service, PCI configuration through the
// configuration address and data ports, message-bus writes, and the batch forms.
#include <iomanip>
#include <list>
#include <map>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "core/HexFormat.h"
#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/ScopeTracer.h"
#include "state/StateManagerList.h"
#include "vesk/DeviceService.h"
#include "vesk/RegisterService.h"
#include "vesk/VESKKOLTBase.h"

namespace KOLTVESK {

namespace {

constexpr const char* kReadExtended = "KOLTVESK::VESKKOLTBase::ReadKUExtendedRegister";
constexpr const char* kWriteExtended = "KOLTVESK::VESKKOLTBase::WriteKUExtendedRegister";

constexpr std::uint32_t kEferIndex = 0xC0000080;
constexpr std::uint32_t kConfigEnable = 0x80000000;
constexpr std::uint16_t kConfigAddressPort = 0xCF8;
constexpr std::uint16_t kConfigDataPort = 0xCFC;
constexpr std::uint32_t kNoThreadsCode = 56;

// Tells which requests the batch forms gather into one ReadMsrs or WriteMsrs call. EFER stays out,
// so it goes through the single forms, which address it by name.
bool IsPlainMsr(const kolt_struct_s_kuextreg& request) {
  return request.Instruction == KOLT_KUEXT_MSR && request.msr.msrIndex != kEferIndex;
}

s_KOLTaddr PortAddress(std::uint16_t port) {
  s_KOLTaddr address = {};
  address.offset = port;
  return address;
}

}  // namespace

// Cuts a value of 1 to 3 bytes out of a dword, with the low two bits of configAddress as the byte
// offset, and leaves it right-aligned in *word. From 0x11223344, size 1 at offset 2 gives 0x22,
// size 2 at offset 2 gives 0x1122 and size 3 at offset 1 gives 0x112233. Any other size leaves the
// dword as it was.
kolt_e_ret VESKKOLTBase::ReadByteLane(uint32_t size, uint32_t configAddress, uint32_t* word) {
  const std::uint32_t offset = configAddress & 3;
  switch (size) {
    case 1:
      *word = (*word >> (8 * offset)) & 0xFF;
      return KOLT_OK;
    case 2:
      *word = (offset & 2) != 0 ? (*word >> 16) & 0xFFFF : *word & 0xFFFF;
      return KOLT_OK;
    case 3:
      if (offset == 0) {
        *word &= 0x00FFFFFF;
        return KOLT_OK;
      }
      if (offset == 1) {
        *word >>= 8;
        return KOLT_OK;
      }
      // Three bytes from offset 2 or 3 would run into the next dword, which a single access cannot
      // deliver.
      return KOLT_FAILED;
    default:
      return KOLT_OK;
  }
}

// The counterpart of ReadByteLane: *word comes in with the current dword and only the addressed
// bytes are replaced, so their neighbours are written back unchanged. With 0x11223344, writing
// 0xAB with size 1 at offset 1 uses shift 8 and gives 0x1122AB44; writing 0xAABBCC with size 3 at
// offset 1 gives 0xAABBCC44.
kolt_e_ret VESKKOLTBase::WriteByteLane(uint32_t size, const kolt_u_regval* value,
                                       uint32_t configAddress, uint32_t* word) {
  const std::uint32_t offset = configAddress & 3;
  const std::uint32_t bits = value->u32;
  switch (size) {
    case 1: {
      const std::uint32_t shift = 8 * offset;
      *word = (*word & ~(0xFFu << shift)) | ((bits & 0xFF) << shift);
      return KOLT_OK;
    }
    case 2: {
      const std::uint32_t shift = (offset & 2) != 0 ? 16 : 0;
      *word = (*word & ~(0xFFFFu << shift)) | ((bits & 0xFFFF) << shift);
      return KOLT_OK;
    }
    case 3:
      if (offset == 0) {
        *word = (*word & 0xFF000000) | (bits & 0x00FFFFFF);
        return KOLT_OK;
      }
      if (offset == 1) {
        *word = (*word & 0x000000FF) | ((bits & 0x00FFFFFF) << 8);
        return KOLT_OK;
      }
      return KOLT_FAILED;
    default:
      *word = bits;
      return KOLT_OK;
  }
}

kolt_e_ret VESKKOLTBase::ReadKUExtendedRegister(kolt_struct_s_kuextreg* request,
                                                kolt_u_regval* value) {
  RequireConnected();
  if (request == nullptr || value == nullptr) throw KOLTStdException(2);
  switch (request->Instruction) {
    case KOLT_KUEXT_MSR: {
      const std::uint32_t index = request->msr.msrIndex;
      const std::uint32_t did = devices->GetCurrentThread();
      if (index == kEferIndex) {
        registers->ReadRegister(did, "efer", &value->u64);
        return KOLT_OK;
      }
      KOLT_LOG_LINE(kReadExtended, "ReadMsr: "
                                       << "(" << std::hex << index << ")");
      registers->ReadMsr(did, index, &value->u64);
      ClearCaches();
      return KOLT_OK;
    }
    case KOLT_KUEXT_PCI_CONFIG: {
      const kolt_s_kuext_pci& pci = request->pci;
      kolt_u_regval word = {};
      // The address port selects a whole dword, so the low two bits are dropped here and used
      // later to pick the bytes. A configAddress of 0xF842 becomes 0x8000F840, leaving offset 2
      // for ReadByteLane.
      word.u32 = (pci.configAddress & ~3u) + kConfigEnable;
      s_KOLTaddr addressPort = PortAddress(pci.addressPort);
      s_KOLTaddr dataPort = PortAddress(pci.dataPort);
      if (WritePort(&addressPort, 4, &word) != KOLT_OK) return KOLT_FAILED;
      if (ReadPort(&dataPort, 4, value) != KOLT_OK) return KOLT_FAILED;
      if (pci.size == 4) return KOLT_OK;
      return ReadByteLane(pci.size, pci.configAddress, &value->u32);
    }
    case KOLT_KUEXT_VMREAD:
      KOLT_LOG_LINE(kReadExtended, "vmread unsupported " << request->Instruction);
      throw KOLTStdException(4);
    default:
      KOLT_LOG_LINE(kReadExtended,
                    "Unknown value for pKUExtReg->Instruction: " << request->Instruction);
      throw KOLTStdException(4);
  }
}

kolt_e_ret VESKKOLTBase::WriteKUExtendedRegister(kolt_struct_s_kuextreg* request,
                                                 kolt_u_regval* value) {
  RequireConnected();
  const TargetChange change;
  if (request == nullptr || value == nullptr) throw KOLTStdException(2);
  switch (request->Instruction) {
    case KOLT_KUEXT_MSR: {
      const std::uint32_t index = request->msr.msrIndex;
      const std::uint32_t did = devices->GetCurrentThread();
      if (index == kEferIndex) {
        registers->WriteRegister(did, "efer", value->u64);
        return KOLT_OK;
      }
      {
        ScopeTracer trace(&KOLTLogger::Instance(), 0xFFFFFFFF, "", "");
        registers->WriteMsr(did, index, value->u64);
        std::ostringstream exitText;
        exitText << "Write MSR " << FormatHex64(index) << " = " << FormatHex64(value->u64);
        trace.SetExitText(exitText);
      }
      ClearCaches();
      return KOLT_OK;
    }
    case KOLT_KUEXT_PCI_CONFIG: {
      ScopeTracer trace(&KOLTLogger::Instance(), 0xFFFFFFFF, "Write PCI...", "");
      const kolt_s_kuext_pci& pci = request->pci;
      const std::uint32_t word = (pci.configAddress & ~3u) + kConfigEnable;
      s_KOLTaddr addressPort = PortAddress(pci.addressPort);
      s_KOLTaddr dataPort = PortAddress(pci.dataPort);
      kolt_u_regval data = {};
      if (pci.size == 4) {
        data.u32 = value->u32;
      } else {
        kolt_u_regval address = {};
        address.u32 = word;
        if (WritePort(&addressPort, 4, &address) != KOLT_OK) return KOLT_FAILED;
        if (ReadPort(&dataPort, 4, &data) != KOLT_OK) return KOLT_FAILED;
        if (WriteByteLane(pci.size, value, pci.configAddress, &data.u32) != KOLT_OK) {
          return KOLT_FAILED;
        }
      }
      kolt_u_regval enabled = {};
      enabled.u32 = word | kConfigEnable;
      kolt_u_regval disabled = {};
      disabled.u32 = word & ~kConfigEnable;
      if (WritePort(&addressPort, 4, &enabled) != KOLT_OK) return KOLT_FAILED;
      if (WritePort(&dataPort, 4, &data) != KOLT_OK) return KOLT_FAILED;
      if (WritePort(&addressPort, 4, &disabled) != KOLT_OK) return KOLT_FAILED;
      std::ostringstream exitText;
      exitText << "Write PCI " << FormatHex64(pci.configAddress) << " = "
               << FormatHex64(value->u32);
      trace.SetExitText(exitText);
      return KOLT_OK;
    }
    case KOLT_KUEXT_MESSAGE_BUS: {
      ScopeTracer trace(&KOLTLogger::Instance(), 0xFFFFFFFF, "Write MSGB...", "");
      const kolt_s_kuext_msgbus& bus = request->msgbus;
      const std::uint32_t base = kConfigEnable + static_cast<std::uint32_t>(bus.busDevFn) * 0x100;
      s_KOLTaddr addressPort = PortAddress(kConfigAddressPort);
      s_KOLTaddr dataPort = PortAddress(kConfigDataPort);
      const auto writePair = [&](std::uint32_t address, std::uint32_t data) {
        kolt_u_regval addressWord = {};
        addressWord.u32 = address;
        kolt_u_regval dataWord = {};
        dataWord.u32 = data;
        return WritePort(&addressPort, 4, &addressWord) == KOLT_OK &&
               WritePort(&dataPort, 4, &dataWord) == KOLT_OK;
      };
      if (!writePair(base + bus.mdrOffset, value->u32)) return KOLT_FAILED;
      std::uint32_t offsetField = 0;
      if (bus.mcrxOffset == 0) {
        if (bus.regOffset > 0xFF) {
          std::ostringstream exitText;
          exitText << "Write MSGB "
                   << " no MCRX & the reg_offset 0x" << std::uppercase << std::hex << std::setw(8)
                   << std::setfill('0') << bus.regOffset << " is too big for 8 bits";
          trace.SetExitText(exitText);
          return KOLT_FAILED;
        }
        offsetField = bus.regOffset;
      } else {
        if (!writePair(base + bus.mcrxOffset, bus.regOffset & ~0xFFu)) return KOLT_FAILED;
        offsetField = (bus.regOffset & 0xFF) * 0x100;
      }
      const std::uint32_t command = static_cast<std::uint32_t>(bus.opcode) * 0x1000000 +
                                    static_cast<std::uint32_t>(bus.port) * 0x10000 + offsetField;
      if (!writePair(base + bus.mcrOffset, command)) return KOLT_FAILED;
      return KOLT_OK;
    }
    default:
      KOLT_LOG_LINE(kWriteExtended,
                    "Unknown value for pKUExtReg->Instruction: " << request->Instruction);
      throw KOLTStdException(4);
  }
}

// Plain MSRs are only noted in the first loop and read together afterwards, while the other
// requests are read at once through the single form. A failure among those returns before any
// plain MSR has been read.
kolt_e_ret VESKKOLTBase::ReadKUExtendedRegisters(kolt_struct_s_kuextreg* requests,
                                                 kolt_u_regval* values, uint32_t count,
                                                 kolt_s_thread_state* thread) {
  RequireConnected();
  if (requests == nullptr || values == nullptr) throw KOLTStdException(1);
  // The map keeps the indices sorted, so both walks below run in the same order and read[i]
  // belongs to indices[i]. With 0x1B requested in slot 0 and 0x10 in slot 1, the service gets
  // 0x10, 0x1B and read[0] lands in values[1].
  std::map<std::uint32_t, kolt_u_regval*> msrs;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (IsPlainMsr(requests[i])) {
      msrs[requests[i].msr.msrIndex] = &values[i];
      continue;
    }
    const kolt_e_ret result = ReadKUExtendedRegister(&requests[i], &values[i]);
    if (result != KOLT_OK) return result;
  }
  if (msrs.empty()) return KOLT_OK;

  const std::uint32_t did = thread != nullptr ? devices->GetThreadIdByIndex(thread->threadIndex)
                                              : devices->GetCurrentThread();
  std::vector<std::uint32_t> indices;
  for (const auto& entry : msrs) indices.push_back(entry.first);
  std::vector<std::uint64_t> read;
  registers->ReadMsrs(did, indices.data(), static_cast<std::uint32_t>(indices.size()), read);
  std::size_t position = 0;
  for (const auto& entry : msrs) {
    if (position < read.size()) entry.second->u64 = read[position];
    ++position;
  }
  ClearCaches();
  return KOLT_OK;
}

kolt_e_ret VESKKOLTBase::WriteKUExtendedRegisters(kolt_struct_s_kuextreg* requests,
                                                  kolt_u_regval* values, uint32_t count,
                                                  kolt_s_thread_state* thread, uint32_t scope) {
  RequireConnected();
  const TargetChange change;
  if (requests == nullptr || values == nullptr || (scope == 1 && thread == nullptr)) {
    throw KOLTStdException(1);
  }
  if (scope > 2) throw KOLTStdException(1);
  std::list<std::uint32_t> ids;
  stateManagers->GetThreadIds(ids);
  // A batch that reached no hardware thread did nothing; it must not report success.
  if (ids.empty()) throw KOLTStdException(kNoThreadsCode);

  for (const std::uint32_t id : ids) {
    std::uint32_t did = id;
    if (scope == 2) did = devices->GetCurrentThread();
    if (scope == 1) did = devices->GetThreadIdByIndex(thread->threadIndex);

    std::unordered_map<std::uint32_t, kolt_u_regval*> msrs;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (IsPlainMsr(requests[i])) {
        msrs[requests[i].msr.msrIndex] = &values[i];
        continue;
      }
      const kolt_e_ret result = WriteKUExtendedRegister(&requests[i], &values[i]);
      if (result != KOLT_OK) return result;
    }
    if (msrs.empty()) return KOLT_OK;

    std::vector<std::uint32_t> indices;
    std::vector<std::uint64_t> written;
    for (const auto& entry : msrs) {
      indices.push_back(entry.first);
      written.push_back(entry.second->u64);
    }
    registers->WriteMsrs(did, indices.data(), static_cast<std::uint32_t>(indices.size()),
                         written.data());
    if (scope != 0) break;
  }
  ClearCaches();
  return KOLT_OK;
}

}  // namespace KOLTVESK
