// The register groups of the two context records: for each group, the target-control register ids
// in the order the group is moved, and the record field each one is moved to and from. The server
// moves every group with one register-group transfer.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>

#include "core/CKOLT.h"
#include "platform/exdi/ExdiVesk.h"

namespace register_groups {

// Where one register's value lives in a record; null for a register that is read but not stored.
template <class Record, class Value>
using FieldOf = Value& (*)(Record&);

// One entry of a group: the register and its field.
template <class Record, class Value>
struct RegisterField {
  // Names the register to the target-control object; the entry's position in the array, not this
  // value, decides its place in the transfer.
  kolt_e_regid id;
  FieldOf<Record, Value> field;
};

// A group of N registers moved as one transfer of Value elements (32 or 64 bits).
template <class Record, class Value, std::size_t N>
struct RegisterGroup {
  using RecordType = Record;
  using ValueType = Value;
  // Repeats N as a member so that code which only knows the group's type can bound a loop, as
  // StoresOnlyTheLeadingEntries does.
  static constexpr std::size_t kSize = N;

  // The order is part of the meaning: entry i describes element i of the transfer. N must match
  // the number of entries written in a table. More would not compile, but fewer would, leaving
  // trailing entries with id 0 and a null field.
  std::array<RegisterField<Record, Value>, N> entries;

  // The ids in transfer order.
  constexpr std::array<kolt_e_regid, N> Ids() const {
    // Initialized because this function has to work in constant expressions, where C++17 does not
    // allow an uninitialized local.
    std::array<kolt_e_regid, N> ids{};
    for (std::size_t i = 0; i < N; ++i) {
      // Drops the field functions and keeps the order, so kControl of the 64-bit view gives
      // RFLAGS, RBP, RIP, RSP.
      ids[i] = entries[i].id;
    }
    return ids;
  }
};

// Declared without a body: only pointers to members match the specialization below, and anything
// else given to Field or DescriptorField fails to compile.
template <class T>
struct MemberPointer;
// Splits a pointer to member into the class it belongs to and the type it yields. For
// &Record::RegCr0 of the 64-bit record these are CONTEXT_X86_64 and ULONGLONG. Field builds its
// signature from them, so a field whose type differs from the table's Value cannot be entered in
// that table.
template <class Record, class Value>
struct MemberPointer<Value Record::*> {
  using RecordType = Record;
  using ValueType = Value;
};

// A field of the record itself.
template <auto Member>
typename MemberPointer<decltype(Member)>::ValueType& Field(
    typename MemberPointer<decltype(Member)>::RecordType& record) {
  // The member is a template argument, not a run-time one, so each field gets a function of its
  // own with the plain FieldOf signature. Its address is a constant, which lets the tables be
  // constexpr.
  return record.*Member;
}

// A field of one of the record's descriptors.
template <auto Descriptor, auto Part>
typename MemberPointer<decltype(Part)>::ValueType& DescriptorField(
    typename MemberPointer<decltype(Descriptor)>::RecordType& record) {
  // Works in two steps: Descriptor picks the structure inside the record, Part picks the value
  // inside that structure. With DescriptorCs and SegLimit the result is
  // record.DescriptorCs.SegLimit, returned by reference so that it serves for loading and storing
  // alike.
  return (record.*Descriptor).*Part;
}

// The descriptor group's buffer: entries 0 to 19 are stored in the record, 20 to 25 (the six
// segments' access rights) are only read, so that writing the group back gives them back the
// values just read.
inline constexpr std::size_t kDescriptorCount = 26;
// Made up of 4 values for the IDT and GDT, 8 limits and 8 bases; the 6 access rights after them
// bring the total to 26.
inline constexpr std::size_t kStoredDescriptorCount = 20;

// The flags a read leaves in each of the six segment descriptors.
inline constexpr DWORD kSegmentDescriptorFlags = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------------
// The 64-bit view, _CONTEXT_X86_64
// ---------------------------------------------------------------------------------------------
namespace x86_64 {

using Record = CONTEXT_X86_64;
using Descriptor = SEG64_DESC_INFO;

// The three opening braces belong to the group, its std::array and the built-in array inside that.
// The elements are 64 bits wide, so this group moves 4 * 8 = 32 bytes.
inline constexpr RegisterGroup<Record, ULONGLONG, 4> kSystem{{{
    {KOLT_REG_CR0, &Field<&Record::RegCr0>},
    {KOLT_REG_CR2, &Field<&Record::RegCr2>},
    {KOLT_REG_CR3, &Field<&Record::RegCr3>},
    {KOLT_REG_CR4, &Field<&Record::RegCr4>},
}}};
// Checks each neighbouring pair, so a field inserted into or moved within the record stops the
// build instead of silently parting the record's order from the table's.
static_assert(offsetof(Record, RegCr2) == offsetof(Record, RegCr0) + 8 &&
                  offsetof(Record, RegCr3) == offsetof(Record, RegCr2) + 8 &&
                  offsetof(Record, RegCr4) == offsetof(Record, RegCr3) + 8,
              "the system group is one run of fields in transfer order");

// Selectors take 4 bytes each even in the 64-bit record, hence DWORD here. The order is the
// record's, CS, SS, GS, FS, ES, DS, and not the processor's own segment numbering, which starts
// with ES.
inline constexpr RegisterGroup<Record, DWORD, 6> kSegment{{{
    {KOLT_REG_CS, &Field<&Record::SegCs>},
    {KOLT_REG_SS, &Field<&Record::SegSs>},
    {KOLT_REG_GS, &Field<&Record::SegGs>},
    {KOLT_REG_FS, &Field<&Record::SegFs>},
    {KOLT_REG_ES, &Field<&Record::SegEs>},
    {KOLT_REG_DS, &Field<&Record::SegDs>},
}}};
// Five steps of 4 bytes, which puts SegDs 20 bytes after SegCs.
static_assert(offsetof(Record, SegSs) == offsetof(Record, SegCs) + 4 &&
                  offsetof(Record, SegGs) == offsetof(Record, SegSs) + 4 &&
                  offsetof(Record, SegFs) == offsetof(Record, SegGs) + 4 &&
                  offsetof(Record, SegEs) == offsetof(Record, SegFs) + 4 &&
                  offsetof(Record, SegDs) == offsetof(Record, SegEs) + 4,
              "the segment group is one run of fields in transfer order");

// The control group moves the code and stack selectors, then the flags and pointers.
inline constexpr RegisterGroup<Record, DWORD, 2> kControlSelectors{{{
    {KOLT_REG_CS, &Field<&Record::SegCs>},
    {KOLT_REG_SS, &Field<&Record::SegSs>},
}}};

// Separate from the selectors because one transfer has a single element size, and these are 64-bit
// values. The record calls its flags field EFlags, yet it is a ULONGLONG and is paired with the
// RFLAGS id.
inline constexpr RegisterGroup<Record, ULONGLONG, 4> kControl{{{
    {KOLT_REG_RFLAGS, &Field<&Record::EFlags>},
    {KOLT_REG_RBP, &Field<&Record::Rbp>},
    {KOLT_REG_RIP, &Field<&Record::Rip>},
    {KOLT_REG_RSP, &Field<&Record::Rsp>},
}}};
// Covers only the four 64-bit fields; the selectors are already covered by the assertion on the
// segment group.
static_assert(offsetof(Record, Rbp) == offsetof(Record, EFlags) + 8 &&
                  offsetof(Record, Rip) == offsetof(Record, Rbp) + 8 &&
                  offsetof(Record, Rsp) == offsetof(Record, Rip) + 8,
              "the control group's flags and pointers are one run of fields in transfer order");

// Fourteen of the sixteen general registers: RBP and RSP are in the control group, so moving the
// integer group alone does not include the frame and stack pointers.
inline constexpr RegisterGroup<Record, ULONGLONG, 14> kInteger{{{
    {KOLT_REG_RAX, &Field<&Record::Rax>},
    {KOLT_REG_RBX, &Field<&Record::Rbx>},
    {KOLT_REG_RCX, &Field<&Record::Rcx>},
    {KOLT_REG_RDX, &Field<&Record::Rdx>},
    {KOLT_REG_RSI, &Field<&Record::Rsi>},
    {KOLT_REG_RDI, &Field<&Record::Rdi>},
    {KOLT_REG_R8, &Field<&Record::R8>},
    {KOLT_REG_R9, &Field<&Record::R9>},
    {KOLT_REG_R10, &Field<&Record::R10>},
    {KOLT_REG_R11, &Field<&Record::R11>},
    {KOLT_REG_R12, &Field<&Record::R12>},
    {KOLT_REG_R13, &Field<&Record::R13>},
    {KOLT_REG_R14, &Field<&Record::R14>},
    {KOLT_REG_R15, &Field<&Record::R15>},
}}};
// Measures from the first field to the last: 14 fields of 8 bytes are 13 steps, or 104 bytes. The
// span is what is pinned here, while the order of the fields in between is given by the table.
static_assert(offsetof(Record, R15) == offsetof(Record, Rax) + 13 * 8,
              "the integer group is one run of fields in transfer order");

// DR4 and DR5 are left out because the architecture gives them no storage of their own. DR6
// therefore follows DR3 directly, both in the transfer and in the record.
inline constexpr RegisterGroup<Record, ULONGLONG, 6> kDebug{{{
    {KOLT_REG_DR0, &Field<&Record::Dr0>},
    {KOLT_REG_DR1, &Field<&Record::Dr1>},
    {KOLT_REG_DR2, &Field<&Record::Dr2>},
    {KOLT_REG_DR3, &Field<&Record::Dr3>},
    {KOLT_REG_DR6, &Field<&Record::Dr6>},
    {KOLT_REG_DR7, &Field<&Record::Dr7>},
}}};
// Six fields are five steps, 40 bytes; room for DR4 and DR5 in the record would make it 56 and
// fail.
static_assert(offsetof(Record, Dr7) == offsetof(Record, Dr0) + 5 * 8,
              "the debug group is one run of fields in transfer order");

// Not one run of fields: the descriptors and table registers lie apart in the record.
inline constexpr RegisterGroup<Record, ULONGLONG, kDescriptorCount> kDescriptors{{{
    {KOLT_REG_IDT_BASE, &Field<&Record::IDTBase>},
    {KOLT_REG_IDT_LIMIT, &Field<&Record::IDTLimit>},
    {KOLT_REG_GDT_BASE, &Field<&Record::GDTBase>},
    {KOLT_REG_GDT_LIMIT, &Field<&Record::GDTLimit>},
    {KOLT_REG_CS_LIMIT, &DescriptorField<&Record::DescriptorCs, &Descriptor::SegLimit>},
    {KOLT_REG_SS_LIMIT, &DescriptorField<&Record::DescriptorSs, &Descriptor::SegLimit>},
    {KOLT_REG_GS_LIMIT, &DescriptorField<&Record::DescriptorGs, &Descriptor::SegLimit>},
    {KOLT_REG_FS_LIMIT, &DescriptorField<&Record::DescriptorFs, &Descriptor::SegLimit>},
    {KOLT_REG_ES_LIMIT, &DescriptorField<&Record::DescriptorEs, &Descriptor::SegLimit>},
    {KOLT_REG_DS_LIMIT, &DescriptorField<&Record::DescriptorDs, &Descriptor::SegLimit>},
    {KOLT_REG_LDT_LIMIT, &DescriptorField<&Record::SegLDT, &Descriptor::SegLimit>},
    {KOLT_REG_TSS_LIMIT, &DescriptorField<&Record::SegTSS, &Descriptor::SegLimit>},
    {KOLT_REG_CS_BASE, &DescriptorField<&Record::DescriptorCs, &Descriptor::SegBase>},
    {KOLT_REG_SS_BASE, &DescriptorField<&Record::DescriptorSs, &Descriptor::SegBase>},
    {KOLT_REG_GS_BASE, &DescriptorField<&Record::DescriptorGs, &Descriptor::SegBase>},
    {KOLT_REG_FS_BASE, &DescriptorField<&Record::DescriptorFs, &Descriptor::SegBase>},
    {KOLT_REG_ES_BASE, &DescriptorField<&Record::DescriptorEs, &Descriptor::SegBase>},
    {KOLT_REG_DS_BASE, &DescriptorField<&Record::DescriptorDs, &Descriptor::SegBase>},
    {KOLT_REG_LDT_BASE, &DescriptorField<&Record::SegLDT, &Descriptor::SegBase>},
    {KOLT_REG_TSS_BASE, &DescriptorField<&Record::SegTSS, &Descriptor::SegBase>},
    {KOLT_REG_CS_AR, nullptr},
    {KOLT_REG_SS_AR, nullptr},
    {KOLT_REG_GS_AR, nullptr},
    {KOLT_REG_FS_AR, nullptr},
    {KOLT_REG_ES_AR, nullptr},
    {KOLT_REG_DS_AR, nullptr},
}}};

// The flags of the six segment descriptors (not of the LDT and task-register descriptors).
inline void MarkSegmentDescriptorFlags(Record& record) {
  // The list holds pointers, not descriptors, so the loop changes the record itself and not
  // copies.
  for (Descriptor* descriptor :
       {&record.DescriptorCs, &record.DescriptorSs, &record.DescriptorGs, &record.DescriptorFs,
        &record.DescriptorEs, &record.DescriptorDs}) {
    // No entry of kDescriptors stores into SegFlags, so the value has to be set apart from the
    // transfer. It is a constant, not something worked out from the access rights that were read.
    descriptor->SegFlags = kSegmentDescriptorFlags;
  }
}

}  // namespace x86_64

// ---------------------------------------------------------------------------------------------
// The 32-bit view, _CONTEXT_X86_EX
// ---------------------------------------------------------------------------------------------
namespace x86_ex {

using Record = CONTEXT_X86_EX;
using Descriptor = X86_SEG_DESC_INFO;

// Uses the same control register ids as the 64-bit view but with 32-bit elements, so the transfer
// is 16 bytes instead of 32. The element type has to follow the record's fields, or the field
// functions would not fit the table.
inline constexpr RegisterGroup<Record, DWORD, 4> kSystem{{{
    {KOLT_REG_CR0, &Field<&Record::Cr0>},
    {KOLT_REG_CR2, &Field<&Record::Cr2>},
    {KOLT_REG_CR3, &Field<&Record::Cr3>},
    {KOLT_REG_CR4, &Field<&Record::Cr4>},
}}};
// From the first field to the last are three steps of 4 bytes, 12 in all.
static_assert(offsetof(Record, Cr4) == offsetof(Record, Cr0) + 3 * 4,
              "the system group is one run of fields in transfer order");

// Same ids, order and element size as the 64-bit segment group; only the record behind the field
// functions differs.
inline constexpr RegisterGroup<Record, DWORD, 6> kSegment{{{
    {KOLT_REG_CS, &Field<&Record::SegCs>},
    {KOLT_REG_SS, &Field<&Record::SegSs>},
    {KOLT_REG_GS, &Field<&Record::SegGs>},
    {KOLT_REG_FS, &Field<&Record::SegFs>},
    {KOLT_REG_ES, &Field<&Record::SegEs>},
    {KOLT_REG_DS, &Field<&Record::SegDs>},
}}};
// Here the span of 5 * 4 = 20 bytes is tested at once, where the 64-bit view tests the steps one
// by one.
static_assert(offsetof(Record, SegDs) == offsetof(Record, SegCs) + 5 * 4,
              "the segment group is one run of fields in transfer order");

// CS and SS are also in kSegment and use the same two fields there. If both groups are read into a
// record, the later read decides what those fields hold.
inline constexpr RegisterGroup<Record, DWORD, 2> kControlSelectors{{{
    {KOLT_REG_CS, &Field<&Record::SegCs>},
    {KOLT_REG_SS, &Field<&Record::SegSs>},
}}};

// These are DWORDs like the selectors, but the two stay separate groups, so that both views have
// the same set of groups and ContextGroups can offer them under the same names. The ids are the
// 32-bit ones, EFLAGS to ESP, and not those of the 64-bit table.
inline constexpr RegisterGroup<Record, DWORD, 4> kControl{{{
    {KOLT_REG_EFLAGS, &Field<&Record::EFlags>},
    {KOLT_REG_EBP, &Field<&Record::Ebp>},
    {KOLT_REG_EIP, &Field<&Record::Eip>},
    {KOLT_REG_ESP, &Field<&Record::Esp>},
}}};
// Four fields of 4 bytes, so Esp lies 12 bytes after EFlags.
static_assert(offsetof(Record, Esp) == offsetof(Record, EFlags) + 3 * 4,
              "the control group's flags and pointers are one run of fields in transfer order");

// Ebx comes before Ecx in the record, unlike the ids (eax 0, ecx 1, edx 2, ebx 3).
inline constexpr RegisterGroup<Record, DWORD, 6> kInteger{{{
    {KOLT_REG_EAX, &Field<&Record::Eax>},
    {KOLT_REG_EBX, &Field<&Record::Ebx>},
    {KOLT_REG_ECX, &Field<&Record::Ecx>},
    {KOLT_REG_EDX, &Field<&Record::Edx>},
    {KOLT_REG_ESI, &Field<&Record::Esi>},
    {KOLT_REG_EDI, &Field<&Record::Edi>},
}}};
// The span from Eax to Edi is 20 bytes. Ebp and Esp are not part of it, being in the control group
// as in the 64-bit view.
static_assert(offsetof(Record, Edi) == offsetof(Record, Eax) + 5 * 4,
              "the integer group is one run of fields in transfer order");

// The same six ids as in the 64-bit view, with elements of half the width: 24 bytes in place of
// 48.
inline constexpr RegisterGroup<Record, DWORD, 6> kDebug{{{
    {KOLT_REG_DR0, &Field<&Record::Dr0>},
    {KOLT_REG_DR1, &Field<&Record::Dr1>},
    {KOLT_REG_DR2, &Field<&Record::Dr2>},
    {KOLT_REG_DR3, &Field<&Record::Dr3>},
    {KOLT_REG_DR6, &Field<&Record::Dr6>},
    {KOLT_REG_DR7, &Field<&Record::Dr7>},
}}};
// Five steps of 4 bytes, 20 in all, again with no room for DR4 and DR5.
static_assert(offsetof(Record, Dr7) == offsetof(Record, Dr0) + 5 * 4,
              "the debug group is one run of fields in transfer order");

// Not one run of fields: the descriptors and table registers lie apart in the record.
inline constexpr RegisterGroup<Record, DWORD, kDescriptorCount> kDescriptors{{{
    {KOLT_REG_IDT_BASE, &Field<&Record::IdtBase>},
    {KOLT_REG_IDT_LIMIT, &Field<&Record::IdtLimit>},
    {KOLT_REG_GDT_BASE, &Field<&Record::GdtBase>},
    {KOLT_REG_GDT_LIMIT, &Field<&Record::GdtLimit>},
    {KOLT_REG_CS_LIMIT, &DescriptorField<&Record::DescriptorCs, &Descriptor::Limit>},
    {KOLT_REG_SS_LIMIT, &DescriptorField<&Record::DescriptorSs, &Descriptor::Limit>},
    {KOLT_REG_GS_LIMIT, &DescriptorField<&Record::DescriptorGs, &Descriptor::Limit>},
    {KOLT_REG_FS_LIMIT, &DescriptorField<&Record::DescriptorFs, &Descriptor::Limit>},
    {KOLT_REG_ES_LIMIT, &DescriptorField<&Record::DescriptorEs, &Descriptor::Limit>},
    {KOLT_REG_DS_LIMIT, &DescriptorField<&Record::DescriptorDs, &Descriptor::Limit>},
    {KOLT_REG_LDT_LIMIT, &DescriptorField<&Record::DescriptorLdtr, &Descriptor::Limit>},
    {KOLT_REG_TSS_LIMIT, &DescriptorField<&Record::DescriptorTr, &Descriptor::Limit>},
    {KOLT_REG_CS_BASE, &DescriptorField<&Record::DescriptorCs, &Descriptor::Base>},
    {KOLT_REG_SS_BASE, &DescriptorField<&Record::DescriptorSs, &Descriptor::Base>},
    {KOLT_REG_GS_BASE, &DescriptorField<&Record::DescriptorGs, &Descriptor::Base>},
    {KOLT_REG_FS_BASE, &DescriptorField<&Record::DescriptorFs, &Descriptor::Base>},
    {KOLT_REG_ES_BASE, &DescriptorField<&Record::DescriptorEs, &Descriptor::Base>},
    {KOLT_REG_DS_BASE, &DescriptorField<&Record::DescriptorDs, &Descriptor::Base>},
    {KOLT_REG_LDT_BASE, &DescriptorField<&Record::DescriptorLdtr, &Descriptor::Base>},
    {KOLT_REG_TSS_BASE, &DescriptorField<&Record::DescriptorTr, &Descriptor::Base>},
    {KOLT_REG_CS_AR, nullptr},
    {KOLT_REG_SS_AR, nullptr},
    {KOLT_REG_GS_AR, nullptr},
    {KOLT_REG_FS_AR, nullptr},
    {KOLT_REG_ES_AR, nullptr},
    {KOLT_REG_DS_AR, nullptr},
}}};

// Counterpart of the 64-bit function for a descriptor type whose member is called Flags. The
// differing member names are why each view has its own version and not one shared template.
inline void MarkSegmentDescriptorFlags(Record& record) {
  for (Descriptor* descriptor :
       {&record.DescriptorCs, &record.DescriptorSs, &record.DescriptorGs, &record.DescriptorFs,
        &record.DescriptorEs, &record.DescriptorDs}) {
    // Overwrites whatever the record held, so calling this again changes nothing further. The
    // descriptors for LDTR and TR keep the flags they had.
    descriptor->Flags = kSegmentDescriptorFlags;
  }
}

}  // namespace x86_ex

// The groups of one view, by its record type.
template <class Record>
struct ContextGroups;

// Lets code templated on the record type reach the right tables without naming a namespace.
// ContextGroups<Record>::kInteger has 14 entries of 64 bits for this record and 6 of 32 bits for
// the other. The general template has no body, so a third record type fails to compile until it
// gets a specialization.
template <>
struct ContextGroups<CONTEXT_X86_64> {
  // References, not copies: the tables exist once, and auto takes over each one's own element type
  // and size, which differ from group to group.
  static constexpr const auto& kSystem = x86_64::kSystem;
  static constexpr const auto& kSegment = x86_64::kSegment;
  static constexpr const auto& kControlSelectors = x86_64::kControlSelectors;
  static constexpr const auto& kControl = x86_64::kControl;
  static constexpr const auto& kInteger = x86_64::kInteger;
  static constexpr const auto& kDebug = x86_64::kDebug;
  static constexpr const auto& kDescriptors = x86_64::kDescriptors;
  static void MarkSegmentDescriptorFlags(CONTEXT_X86_64& record) {
    // The namespace is needed: inside this struct the bare name would find this very member, and
    // the call would recurse.
    x86_64::MarkSegmentDescriptorFlags(record);
  }
};

// Has to offer the same member names as the 64-bit specialization, since shared code can rely only
// on what both have.
template <>
struct ContextGroups<CONTEXT_X86_EX> {
  static constexpr const auto& kSystem = x86_ex::kSystem;
  static constexpr const auto& kSegment = x86_ex::kSegment;
  static constexpr const auto& kControlSelectors = x86_ex::kControlSelectors;
  static constexpr const auto& kControl = x86_ex::kControl;
  static constexpr const auto& kInteger = x86_ex::kInteger;
  static constexpr const auto& kDebug = x86_ex::kDebug;
  static constexpr const auto& kDescriptors = x86_ex::kDescriptors;
  static void MarkSegmentDescriptorFlags(CONTEXT_X86_EX& record) {
    x86_ex::MarkSegmentDescriptorFlags(record);
  }
};

// Both descriptor tables store exactly their first kStoredDescriptorCount entries.
template <class Group>
constexpr bool StoresOnlyTheLeadingEntries(const Group& group) {
  // Runs over all 26 entries, including the tail, because an entry with a field there would be as
  // wrong as a null one near the start.
  for (std::size_t i = 0; i < Group::kSize; ++i) {
    // Both sides are bool, and they differ exactly when an entry breaks the rule. Entry 19,
    // TSS_BASE, must have a field since 19 < 20; entry 20, CS_AR, must have none.
    if ((group.entries[i].field != nullptr) != (i < kStoredDescriptorCount)) {
      return false;
    }
  }
  return true;
}
// Evaluated while compiling, so reordering the table or adding an entry in the wrong place stops
// the build. Code that goes through the first kStoredDescriptorCount entries can therefore call
// field without testing it for null.
static_assert(StoresOnlyTheLeadingEntries(x86_64::kDescriptors));
// Both views share one stored count, so a change to it has to be matched in both tables.
static_assert(StoresOnlyTheLeadingEntries(x86_ex::kDescriptors));

}  // namespace register_groups
