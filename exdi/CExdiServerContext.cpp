// The register contexts: the debugger's 64-bit and 32-bit register views, moved group by group,
// each group on the hardware thread the debugger names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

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

// Reads one group into the record, counting the registers read into readCount. The transfer
// starts from the record's own values, so that a register that cannot be read leaves its field as
// the caller passed it. E_FAIL when the hardware thread cannot be selected.
template <class Group, class Read>
HRESULT ReadGroup(const Group& group, typename Group::RecordType& record, Read& read,
                  std::size_t& readCount) {
  GroupValues<Group> values = FieldValues(group, record);
  const auto ids = group.Ids();
  std::array<bool, Group::kSize> wasRead{};
  const HRESULT result = read(ids.data(), ids.size(), values.data(), wasRead.data());
  if (SUCCEEDED(result)) {
    StoreFieldValues(group, values, record);
    for (const bool done : wasRead) {
      readCount += done ? 1 : 0;
    }
  }
  return result;
}

template <class Group, class Write>
HRESULT WriteGroup(const Group& group, typename Group::RecordType& record, Write& write) {
  const GroupValues<Group> values = FieldValues(group, record);
  const auto ids = group.Ids();
  return write(ids.data(), ids.size(), values.data());
}

// Every group a context read moves, in order: system, segment, control (selectors, then flags
// and pointers), integer, debug when asked for, descriptors. Ends at the first group whose
// hardware thread cannot be selected; alwaysRead counts the registers of the groups every read
// covers that were read.
template <class Record, class Read>
HRESULT ReadContextGroups(Record& record, Read& read, std::size_t& alwaysRead) {
  using Groups = ContextGroups<Record>;
  SelectAlwaysReadGroups(record.RegGroupSelection);
  HRESULT result = S_OK;
  const auto readGroup = [&](const auto& group, std::size_t& readCount) {
    if (SUCCEEDED(result)) {
      result = ReadGroup(group, record, read, readCount);
    }
  };
  readGroup(Groups::kSystem, alwaysRead);
  readGroup(Groups::kSegment, alwaysRead);
  readGroup(Groups::kControlSelectors, alwaysRead);
  readGroup(Groups::kControl, alwaysRead);
  readGroup(Groups::kInteger, alwaysRead);
  if (record.RegGroupSelection.fDebugRegs != FALSE) {
    std::size_t debugRead = 0;
    readGroup(Groups::kDebug, debugRead);
  }
  readGroup(Groups::kDescriptors, alwaysRead);
  if (SUCCEEDED(result)) {
    Groups::MarkSegmentDescriptorFlags(record);
  }
  return result;
}

// The descriptors are written back whole, the access rights (which the record does not carry)
// with the values read just before; an access right that could not be read is not written, so
// that a failed read never puts a made-up value into a segment.
template <class Record, class Read, class Write>
HRESULT WriteDescriptors(Record& record, Read& read, Write& write) {
  const auto& group = ContextGroups<Record>::kDescriptors;
  using Group = std::remove_cvref_t<decltype(group)>;
  const auto allIds = group.Ids();
  GroupValues<Group> readValues{};
  std::array<bool, Group::kSize> wasRead{};
  if (const HRESULT result = read(allIds.data(), allIds.size(), readValues.data(), wasRead.data());
      FAILED(result)) {
    return result;
  }
  std::array<kolt_e_regid, Group::kSize> ids{};
  GroupValues<Group> values{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < Group::kSize; ++i) {
    if (group.entries[i].field != nullptr) {
      values[count] = group.entries[i].field(record);
    } else if (wasRead[i]) {
      values[count] = readValues[i];
    } else {
      continue;
    }
    ids[count++] = allIds[i];
  }
  return write(ids.data(), count, values.data());
}

// The groups the caller's flags select, in the order of a read. Ends at the first group whose
// hardware thread cannot be selected.
template <class Record, class Read, class Write>
HRESULT WriteContextGroups(Record& record, Read& read, Write& write) {
  using Groups = ContextGroups<Record>;
  const RegGroupSelection& selection = record.RegGroupSelection;
  HRESULT result = S_OK;
  const auto writeGroup = [&](BOOL selected, const auto& group) {
    if (selected != FALSE && SUCCEEDED(result)) {
      result = WriteGroup(group, record, write);
    }
  };
  writeGroup(selection.fSystemRegisters, Groups::kSystem);
  writeGroup(selection.fSegmentRegs, Groups::kSegment);
  writeGroup(selection.fControlRegs, Groups::kControlSelectors);
  writeGroup(selection.fControlRegs, Groups::kControl);
  writeGroup(selection.fIntegerRegs, Groups::kInteger);
  writeGroup(selection.fDebugRegs, Groups::kDebug);
  if (selection.fSegmentDescriptors != FALSE && SUCCEEDED(result)) {
    result = WriteDescriptors(record, read, write);
  }
  return result;
}

}  // namespace

// Each group is one call of the target-control object, which selects the processor's hardware
// thread and moves every register of the group on that thread: a breakpoint hit that makes
// another thread current meanwhile cannot mix two threads' registers in one group.
template <class Value>
HRESULT CExdiServer::readRegisters(const kolt_e_regid* ids, uint32_t count, Value* values,
                                   uint32_t processor, bool* read) {
  std::vector<uint64_t> read64(count);
  const std::unique_ptr<bool[]> done(new bool[count]());
  if (gate_->ExecuteKolt(&KOLTVESK::VESKKOLTBase::ReadThreadRegisters, processor, ids, count,
                         read64.data(), done.get()) != KOLT_OK) {
    EXDI_LOG_AT(5) << "Failed to change active thread";
    return E_FAIL;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (done[i]) {
      // A 32-bit element takes the register's low 32 bits.
      values[i] = static_cast<Value>(read64[i]);
      EXDI_LOG_AT(5) << "Register " << static_cast<uint32_t>(ids[i]) << " value is " << std::hex
                     << values[i];
    } else {
      EXDI_LOG_AT(5) << "Failed to read value for register " << static_cast<uint32_t>(ids[i]);
    }
    if (read != nullptr) {
      read[i] = done[i];
    }
  }
  return S_OK;
}

template <class Value>
HRESULT CExdiServer::writeRegisters(const kolt_e_regid* ids, uint32_t count, const Value* values,
                                    uint32_t processor) {
  std::vector<uint64_t> written64(values, values + count);
  const std::unique_ptr<bool[]> done(new bool[count]());
  // A register that cannot be written is passed over; the rest of the group is still written.
  if (gate_->ExecuteKolt(&KOLTVESK::VESKKOLTBase::WriteThreadRegisters, processor, ids, count,
                         written64.data(), done.get()) != KOLT_OK) {
    EXDI_LOG_AT(5) << "Failed to change active thread";
    return E_FAIL;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (done[i]) {
      EXDI_LOG_AT(5) << "Write register " << static_cast<uint32_t>(ids[i]) << " with value "
                     << std::hex << values[i] << "success";
    }
  }
  return S_OK;
}

auto CExdiServer::GroupReader(DWORD processor) {
  return [this, processor](const kolt_e_regid* ids, std::size_t count, auto* values, bool* done) {
    return readRegisters(ids, static_cast<uint32_t>(count), values, processor, done);
  };
}

template <class Record>
HRESULT CExdiServer::ReadContext(DWORD processor, Record& record) {
  EXDI_LOG_AT(5) << "GetContext " << processor;
  auto read = GroupReader(processor);
  // A register that cannot be read is in the log only; a thread that cannot be selected, or
  // none of whose registers could be read (it runs, or its reads are refused), fails the read
  // and leaves the caller's record as it was: its own values never come back as registers.
  Record filled = record;
  std::size_t alwaysRead = 0;
  const HRESULT result = ReadContextGroups(filled, read, alwaysRead);
  if (FAILED(result)) {
    return result;
  }
  if (alwaysRead == 0) {
    EXDI_LOG_AT(2) << "No register of processor " << processor << " could be read";
    return E_FAIL;
  }
  record = filled;
  return S_OK;
}

template <class Record>
HRESULT CExdiServer::WriteContext(DWORD processor, Record& record) {
  EXDI_LOG_AT(5) << "SetContext " << processor;
  auto read = GroupReader(processor);
  auto write = [this, processor](const kolt_e_regid* ids, std::size_t count, const auto* values) {
    return writeRegisters(ids, static_cast<uint32_t>(count), values, processor);
  };
  // A register that cannot be written is passed over; a thread that cannot be selected fails the
  // write.
  return WriteContextGroups(record, read, write);
}

STDMETHODIMP CExdiServer::GetContext(DWORD dwProcessorNumber, PCONTEXT_X86_64 pContext) noexcept {
  try {
    if (pContext == nullptr) {
      EXDI_LOG_AT(5) << "E_POINTER";
      return E_POINTER;
    }
    return ReadContext(dwProcessorNumber, *pContext);
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::SetContext(DWORD dwProcessorNumber, CONTEXT_X86_64 Context) noexcept {
  try {
    return WriteContext(dwProcessorNumber, Context);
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
    return ReadContext(dwProcessorNumber, *pContext);
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}

STDMETHODIMP CExdiServer::SetContext(DWORD dwProcessorNumber, CONTEXT_X86_EX Context) noexcept {
  try {
    return WriteContext(dwProcessorNumber, Context);
  } catch (...) {
    return exdivesk::com::HResultFromCaughtException();
  }
}
