// The register contexts: the debugger's 64-bit and 32-bit register views, moved group by group,
// each group on the hardware thread the debugger names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "exdi/CExdiServer.h"
#include "exdi/KoltHelper.h"
#include "exdi/RegisterGroupTables.h"
#include "platform/com/ExceptionToHResult.h"

namespace {

using register_groups::ContextGroups;

template <class Group>
using GroupValues = std::array<typename Group::ValueType, Group::kSize>;

// The groups a context read always covers; the record returns with their flags set.
void SelectAlwaysReadGroups(RegGroupSelection& selection) {
  selection.fSegmentRegs = TRUE;
  selection.fControlRegs = TRUE;
  selection.fIntegerRegs = TRUE;
  selection.fSegmentDescriptors = TRUE;
  selection.fSystemRegisters = TRUE;
}

// The record's values of the group's stored entries; 0 for the entries that are only read.
template <class Group>
GroupValues<Group> FieldValues(const Group& group, typename Group::RecordType& record) {
  GroupValues<Group> values{};
  for (std::size_t i = 0; i < Group::kSize; ++i) {
    if (group.entries[i].field != nullptr) {
      values[i] = group.entries[i].field(record);
    }
  }
  return values;
}

template <class Group>
void StoreFieldValues(const Group& group, const GroupValues<Group>& values,
                      typename Group::RecordType& record) {
  for (std::size_t i = 0; i < Group::kSize; ++i) {
    if (group.entries[i].field != nullptr) {
      group.entries[i].field(record) = values[i];
    }
  }
}

// Reads one group into the record. The transfer starts from the record's own values, so that a
// register that cannot be read (or a thread that cannot be selected) leaves its field as the
// caller passed it.
template <class Group, class Read>
void ReadGroup(const Group& group, typename Group::RecordType& record, Read& read) {
  GroupValues<Group> values = FieldValues(group, record);
  read(group.Ids(), values);
  StoreFieldValues(group, values, record);
}

template <class Group, class Write>
void WriteGroup(const Group& group, typename Group::RecordType& record, Write& write) {
  const GroupValues<Group> values = FieldValues(group, record);
  write(group.Ids(), values);
}

// Every group a context read moves, in order: system, segment, control (selectors, then flags
// and pointers), integer, debug when asked for, descriptors.
template <class Record, class Read>
void ReadContextGroups(Record& record, Read& read) {
  using Groups = ContextGroups<Record>;
  SelectAlwaysReadGroups(record.RegGroupSelection);
  ReadGroup(Groups::kSystem, record, read);
  ReadGroup(Groups::kSegment, record, read);
  ReadGroup(Groups::kControlSelectors, record, read);
  ReadGroup(Groups::kControl, record, read);
  ReadGroup(Groups::kInteger, record, read);
  if (record.RegGroupSelection.fDebugRegs != FALSE) {
    ReadGroup(Groups::kDebug, record, read);
  }
  ReadGroup(Groups::kDescriptors, record, read);
  Groups::MarkSegmentDescriptorFlags(record);
}

// The groups the caller's flags select, in the order of a read. The descriptors are written back
// whole: the access rights, which the record does not carry, get back the values read just
// before.
template <class Record, class Read, class Write>
void WriteContextGroups(Record& record, Read& read, Write& write) {
  using Groups = ContextGroups<Record>;
  const RegGroupSelection& selection = record.RegGroupSelection;
  if (selection.fSystemRegisters != FALSE) {
    WriteGroup(Groups::kSystem, record, write);
  }
  if (selection.fSegmentRegs != FALSE) {
    WriteGroup(Groups::kSegment, record, write);
  }
  if (selection.fControlRegs != FALSE) {
    WriteGroup(Groups::kControlSelectors, record, write);
    WriteGroup(Groups::kControl, record, write);
  }
  if (selection.fIntegerRegs != FALSE) {
    WriteGroup(Groups::kInteger, record, write);
  }
  if (selection.fDebugRegs != FALSE) {
    WriteGroup(Groups::kDebug, record, write);
  }
  if (selection.fSegmentDescriptors != FALSE) {
    const auto& group = Groups::kDescriptors;
    using Group = std::remove_cvref_t<decltype(group)>;
    GroupValues<Group> values{};
    read(group.Ids(), values);
    for (std::size_t i = 0; i < Group::kSize; ++i) {
      if (group.entries[i].field != nullptr) {
        values[i] = group.entries[i].field(record);
      }
    }
    write(group.Ids(), values);
  }
}

}  // namespace

template <class Value>
void CExdiServer::readRegisters(const kolt_e_regid* ids, uint32_t count, Value* values,
                                uint32_t processor) {
  kolt_s_thread_state thread{};
  thread.threadIndex = processor;
  if (gate_->ExecuteKolt(&CKOLT::HardwareThreadCommand, KOLT_HWTHREAD_SELECT, &thread) != KOLT_OK) {
    EXDI_LOG_AT(5) << "Failed to change active thread";
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    kolt_u_regval value{};
    if (gate_->ExecuteKolt(&CKOLT::ReadRegister, ids[i], &value) == KOLT_OK) {
      // A 32-bit element takes the register's low 32 bits.
      values[i] = static_cast<Value>(value.u64);
      EXDI_LOG_AT(5) << "Register " << static_cast<uint32_t>(ids[i]) << " value is " << std::hex
                     << values[i];
    } else {
      EXDI_LOG_AT(5) << "Failed to read value for register " << static_cast<uint32_t>(ids[i]);
    }
  }
}

template <class Value>
HRESULT CExdiServer::writeRegisters(const kolt_e_regid* ids, uint32_t count, const Value* values,
                                    uint32_t processor) {
  kolt_s_thread_state thread{};
  thread.threadIndex = processor;
  if (gate_->ExecuteKolt(&CKOLT::HardwareThreadCommand, KOLT_HWTHREAD_SELECT, &thread) != KOLT_OK) {
    EXDI_LOG_AT(5) << "Failed to change active thread";
    return E_FAIL;
  }
  for (uint32_t i = 0; i < count; ++i) {
    kolt_u_regval value{};
    value.u64 = static_cast<uint64_t>(values[i]);
    // A register that cannot be written is passed over; the rest of the group is still written.
    if (gate_->ExecuteKolt(&CKOLT::WriteRegister, ids[i], &value) == KOLT_OK) {
      EXDI_LOG_AT(5) << "Write register " << static_cast<uint32_t>(ids[i]) << " with value "
                     << std::hex << values[i] << "success";
    }
  }
  return S_OK;
}

STDMETHODIMP CExdiServer::GetContext(DWORD dwProcessorNumber, PCONTEXT_X86_64 pContext) noexcept {
  try {
    if (pContext == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    EXDI_LOG_AT(5) << "GetContext " << dwProcessorNumber;
    auto read = [this, dwProcessorNumber](const auto& ids, auto& values) {
      readRegisters(ids.data(), static_cast<uint32_t>(ids.size()), values.data(),
                    dwProcessorNumber);
    };
    // The method answers S_OK whatever the single reads gave; failures are in the log.
    ReadContextGroups(*pContext, read);
    return S_OK;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::SetContext(DWORD dwProcessorNumber, CONTEXT_X86_64 Context) noexcept {
  try {
    EXDI_LOG_AT(5) << "SetContext " << dwProcessorNumber;
    auto read = [this, dwProcessorNumber](const auto& ids, auto& values) {
      readRegisters(ids.data(), static_cast<uint32_t>(ids.size()), values.data(),
                    dwProcessorNumber);
    };
    auto write = [this, dwProcessorNumber](const auto& ids, const auto& values) {
      writeRegisters(ids.data(), static_cast<uint32_t>(ids.size()), values.data(),
                     dwProcessorNumber);
    };
    // S_OK whatever the single writes gave; failures are in the log.
    WriteContextGroups(Context, read, write);
    return S_OK;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::GetContext(DWORD dwProcessorNumber, PCONTEXT_X86_EX pContext) noexcept {
  try {
    EXDI_LOG_AT(5) << "Entry ";
    if (pContext == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    EXDI_LOG_AT(5) << "GetContext " << dwProcessorNumber;
    auto read = [this, dwProcessorNumber](const auto& ids, auto& values) {
      readRegisters(ids.data(), static_cast<uint32_t>(ids.size()), values.data(),
                    dwProcessorNumber);
    };
    ReadContextGroups(*pContext, read);
    return S_OK;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::SetContext(DWORD dwProcessorNumber, CONTEXT_X86_EX Context) noexcept {
  try {
    EXDI_LOG_AT(5) << "SetContext " << dwProcessorNumber;
    auto read = [this, dwProcessorNumber](const auto& ids, auto& values) {
      readRegisters(ids.data(), static_cast<uint32_t>(ids.size()), values.data(),
                    dwProcessorNumber);
    };
    auto write = [this, dwProcessorNumber](const auto& ids, const auto& values) {
      writeRegisters(ids.data(), static_cast<uint32_t>(ids.size()), values.data(),
                     dwProcessorNumber);
    };
    WriteContextGroups(Context, read, write);
    return S_OK;
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}
