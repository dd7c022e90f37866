// The EXDI interfaces in their published binary form, number by number: each interface's
// identifier, the vtable slot, parameter directions and parameter types of every method (the types
// checked when this file compiles), each record's size and field offsets, each enumeration's values
// and the constants. The numbers stand in the tables below; each is checked against the compiled
// header and, where the type library carries the item, against the type library embedded in
// ExdiVesk.dll (what the automation marshaler reads).
#include <gtest/gtest.h>
#include <ole2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/com/BstrString.h"
#include "platform/com/ComPtr.h"
#include "platform/exdi/ExdiVesk.h"
#include "tests/exdi/ServerTypeLibraryClaim.h"

namespace {

using exdivesk::com::ComPtr;

// The vtable slot of a virtual method, from g++'s member-function pointer: for a virtual method
// it holds 1 + the slot's byte offset in the interface's table.
template <class Method>
std::size_t VtableSlotOf(Method method) {
  // Under this layout a member-function pointer is two machine words, the function word followed
  // by an adjustment to the object pointer. The copy below takes exactly two words, so a compiler
  // with another representation must fail here rather than have the slot computed from the wrong
  // bytes.
  static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t words[2] = {};
  // A member-function pointer cannot be cast to an integer, so its bytes are copied out. Only
  // words[0] is used afterwards; the adjustment in words[1] plays no part in the slot.
  std::memcpy(words, &method, sizeof(words));
  // The low bit tells the two forms apart: set for a virtual method, clear for the plain address
  // of a non-virtual one. SIZE_MAX equals no slot in the tables, so a method that stopped being
  // virtual shows up as a slot mismatch.
  if ((words[0] & 1) == 0) {
    return SIZE_MAX;  // not a virtual method
  }
  // For GetTargetInfo in slot 3 with 8-byte pointers, the table offset is 24 and the word holds
  // 25, so (25 - 1) / 8 gives 3.
  return (words[0] - 1) / sizeof(void*);
}

// ---------------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------------

struct MethodRow {
  // Compared with the type library's spelling exactly, case included, unlike the field names of
  // the records.
  const char* name;
  // Counted from 0 at the start of the table. IUnknown's three methods take slots 0 to 2, so an
  // interface's first own method is in slot 3.
  std::size_t slot;
  // One letter per parameter: i in, o out, b in and out.
  const char* directions;
  // The slot in the compiled header, worked out by VtableSlotOf when the table is built. It is
  // kept beside the published number so that a mismatch is reported per method at run time.
  std::size_t compiledSlot;
};

struct InterfaceRow {
  const char* name;
  // Kept as text and parsed with IIDFromString in the test, so the published identifier stays
  // independent of the compiled one it is compared with.
  const wchar_t* iid;
  const IID* compiledIid;
  // Must list every method of the interface in declaration order. The test uses the position in
  // this vector as the type library's function index, and the number of entries to work out the
  // expected function count and table size.
  std::vector<MethodRow> methods;
};

// The method's name is both turned into text and used to form the member pointer, so a row cannot
// name one method and measure another, and a misspelled name does not compile. Slot and directions
// are typed by hand, because taking them from the header would make the check compare the header
// with itself.
#define METHOD(Interface, Method, slot, directions)             \
  MethodRow {                                                   \
#Method, slot, directions, VtableSlotOf(&Interface::Method) \
  }

// The rows are built once, on the first call, and handed out by reference. A method inserted in
// the middle of an interface in the header shifts the compiled slot of each one after it, and the
// test then reports all of those rows.
const std::vector<InterfaceRow>& Interfaces() {
  static const std::vector<InterfaceRow> rows = {
      {"IeXdiServer3",
       L"{2E501506-9703-4B6F-9D0D-6B42B0E41E6F}",
       &IID_IeXdiServer3,
       {
           METHOD(IeXdiServer3, GetTargetInfo, 3, "o"),
           METHOD(IeXdiServer3, GetRunStatus, 4, "ooooo"),
           METHOD(IeXdiServer3, Run, 5, ""),
           METHOD(IeXdiServer3, Halt, 6, ""),
           METHOD(IeXdiServer3, DoSingleStep, 7, "i"),
           METHOD(IeXdiServer3, Reboot, 8, ""),
           METHOD(IeXdiServer3, GetNbCodeBpAvail, 9, "oo"),
           METHOD(IeXdiServer3, GetNbDataBpAvail, 10, "o"),
           METHOD(IeXdiServer3, AddCodeBreakpoint, 11, "iiiiio"),
           METHOD(IeXdiServer3, DelCodeBreakpoint, 12, "i"),
           METHOD(IeXdiServer3, AddDataBreakpoint, 13, "iiiiiiiiio"),
           METHOD(IeXdiServer3, DelDataBreakpoint, 14, "i"),
           METHOD(IeXdiServer3, StartNotifyingRunChg, 15, "io"),
           METHOD(IeXdiServer3, StopNotifyingRunChg, 16, "i"),
           METHOD(IeXdiServer3, ReadVirtualMemory, 17, "iio"),
           METHOD(IeXdiServer3, WriteVirtualMemory, 18, "iio"),
           METHOD(IeXdiServer3, ReadPhysicalMemoryOrPeriphIO, 19, "iiio"),
           METHOD(IeXdiServer3, WritePhysicalMemoryOrPeriphIO, 20, "iiio"),
           METHOD(IeXdiServer3, Ioctl, 21, "iio"),
           METHOD(IeXdiServer3, GetNumberOfProcessors, 22, "o"),
           METHOD(IeXdiServer3, GetLastHitBreakpoint, 23, "o"),
           METHOD(IeXdiServer3, GetKPCRForProcessor, 24, "io"),
           METHOD(IeXdiServer3, ReadKdVersionBlock, 25, "io"),
           METHOD(IeXdiServer3, SetKeepaliveInterface, 26, "i"),
           METHOD(IeXdiServer3, ReadMSR, 27, "iio"),
           METHOD(IeXdiServer3, WriteMSR, 28, "iii"),
       }},
      {"IeXdiCodeBreakpoint3",
       L"{386D8BCB-9D1E-4BF4-BE90-90D7802545FE}",
       &IID_IeXdiCodeBreakpoint3,
       {
           METHOD(IeXdiCodeBreakpoint3, GetAttributes, 3, "ooooooo"),
           METHOD(IeXdiCodeBreakpoint3, SetState, 4, "ii"),
       }},
      {"IeXdiDataBreakpoint3",
       L"{FC90E444-6E23-40C1-A8D0-1203C8ADB324}",
       &IID_IeXdiDataBreakpoint3,
       {
           METHOD(IeXdiDataBreakpoint3, GetAttributes, 3, "ooooooooooo"),
           METHOD(IeXdiDataBreakpoint3, SetState, 4, "ii"),
       }},
      {"IeXdiClientNotifyRunChg3",
       L"{CEC95378-3797-4079-9C70-A45AB2F85278}",
       &IID_IeXdiClientNotifyRunChg3,
       {
           METHOD(IeXdiClientNotifyRunChg3, NotifyRunStateChange, 3, "iiiii"),
       }},
      {"IeXdiKeepaliveInterface3",
       L"{2AD8BA47-DE4D-47E2-A922-78E5790A0E0A}",
       &IID_IeXdiKeepaliveInterface3,
       {
           METHOD(IeXdiKeepaliveInterface3, IsDebugSessionAlive, 3, ""),
       }},
      {"IeXdiX86_64Context3",
       L"{3A5BF3FF-8CDA-4789-8323-BE04A970D006}",
       &IID_IeXdiX86_64Context3,
       {
           METHOD(IeXdiX86_64Context3, GetContext, 3, "ib"),
           METHOD(IeXdiX86_64Context3, SetContext, 4, "ii"),
       }},
      {"IeXdiX86ExContext3",
       L"{3F2A6A8A-D56B-4605-8A93-AC1C9B7E6318}",
       &IID_IeXdiX86ExContext3,
       {
           METHOD(IeXdiX86ExContext3, GetContext, 3, "ib"),
           METHOD(IeXdiX86ExContext3, SetContext, 4, "ii"),
       }},
  };
  return rows;
}

#undef METHOD

// Each method's published signature, parameter by parameter: a parameter of another type (a BYTE
// made a DWORD, a pointer made a value) fails the build.
template <class Interface, class... Parameters>
using PublishedMethod = HRESULT (STDMETHODCALLTYPE Interface::*)(Parameters...);

// The comparison is for the exact member-pointer type, so return type, parameter order, pointer
// depth and signedness all count. __VA_OPT__ drops the comma when a method has no parameters;
// without it the list would end in a stray comma. The macro leaves out the final semicolon, which
// each use supplies.
#define SIGNATURE(Interface, Method, ...)                                              \
  static_assert(std::is_same_v<decltype(&Interface::Method),                           \
                               PublishedMethod<Interface __VA_OPT__(, ) __VA_ARGS__>>, \
                #Interface "::" #Method " has its published parameters")

SIGNATURE(IeXdiServer3, GetTargetInfo, PGLOBAL_TARGET_INFO_STRUCT);
SIGNATURE(IeXdiServer3, GetRunStatus, PRUN_STATUS_TYPE, PHALT_REASON_TYPE, ADDRESS_TYPE*, DWORD*,
          DWORD*);
// With no parameters given, this expands to PublishedMethod<IeXdiServer3>, a method taking
// nothing.
SIGNATURE(IeXdiServer3, Run);
SIGNATURE(IeXdiServer3, Halt);
SIGNATURE(IeXdiServer3, DoSingleStep, DWORD);
SIGNATURE(IeXdiServer3, Reboot);
SIGNATURE(IeXdiServer3, GetNbCodeBpAvail, DWORD*, DWORD*);
SIGNATURE(IeXdiServer3, GetNbDataBpAvail, DWORD*);
SIGNATURE(IeXdiServer3, AddCodeBreakpoint, ADDRESS_TYPE, CBP_KIND, MEM_TYPE, DWORD, DWORD,
          IeXdiCodeBreakpoint3**);
SIGNATURE(IeXdiServer3, DelCodeBreakpoint, IeXdiCodeBreakpoint3*);
// The two BYTE parameters are what the direction letters cannot show: in the table they are an "i"
// like the DWORDs around them, so only this check notices if one is widened.
SIGNATURE(IeXdiServer3, AddDataBreakpoint, ADDRESS_TYPE, ADDRESS_TYPE, DWORD, DWORD, BYTE, MEM_TYPE,
          BYTE, DATA_ACCESS_TYPE, DWORD, IeXdiDataBreakpoint3**);
SIGNATURE(IeXdiServer3, DelDataBreakpoint, IeXdiDataBreakpoint3*);
SIGNATURE(IeXdiServer3, StartNotifyingRunChg, IeXdiClientNotifyRunChg3*, DWORD*);
SIGNATURE(IeXdiServer3, StopNotifyingRunChg, DWORD);
SIGNATURE(IeXdiServer3, ReadVirtualMemory, ADDRESS_TYPE, DWORD, SAFEARRAY**);
// An array passed in is a single SAFEARRAY pointer, while the read methods return theirs through a
// SAFEARRAY**. Mixing up the two depths would still give a pointer-sized argument, so it has to be
// caught by type.
SIGNATURE(IeXdiServer3, WriteVirtualMemory, ADDRESS_TYPE, SAFEARRAY*, DWORD*);
SIGNATURE(IeXdiServer3, ReadPhysicalMemoryOrPeriphIO, ADDRESS_TYPE, ADDRESS_SPACE_TYPE, DWORD,
          SAFEARRAY**);
SIGNATURE(IeXdiServer3, WritePhysicalMemoryOrPeriphIO, ADDRESS_TYPE, ADDRESS_SPACE_TYPE, SAFEARRAY*,
          DWORD*);
SIGNATURE(IeXdiServer3, Ioctl, SAFEARRAY*, DWORD, SAFEARRAY**);
SIGNATURE(IeXdiServer3, GetNumberOfProcessors, DWORD*);
SIGNATURE(IeXdiServer3, GetLastHitBreakpoint, DBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT*);
SIGNATURE(IeXdiServer3, GetKPCRForProcessor, DWORD, ULONG64*);
SIGNATURE(IeXdiServer3, ReadKdVersionBlock, DWORD, SAFEARRAY**);
SIGNATURE(IeXdiServer3, SetKeepaliveInterface, IeXdiKeepaliveInterface3*);
SIGNATURE(IeXdiServer3, ReadMSR, DWORD, DWORD, ULONG64*);
SIGNATURE(IeXdiServer3, WriteMSR, DWORD, DWORD, ULONG64);
SIGNATURE(IeXdiCodeBreakpoint3, GetAttributes, PADDRESS_TYPE, PCBP_KIND, PMEM_TYPE, DWORD*, DWORD*,
          DWORD*, BOOL*);
SIGNATURE(IeXdiCodeBreakpoint3, SetState, BOOL, BOOL);
SIGNATURE(IeXdiDataBreakpoint3, GetAttributes, PADDRESS_TYPE, PADDRESS_TYPE, DWORD*, DWORD*, BYTE*,
          PMEM_TYPE, BYTE*, PDATA_ACCESS_TYPE, DWORD*, DWORD*, BOOL*);
SIGNATURE(IeXdiDataBreakpoint3, SetState, BOOL, BOOL);
SIGNATURE(IeXdiClientNotifyRunChg3, NotifyRunStateChange, RUN_STATUS_TYPE, HALT_REASON_TYPE,
          ADDRESS_TYPE, DWORD, DWORD);
SIGNATURE(IeXdiKeepaliveInterface3, IsDebugSessionAlive);
SIGNATURE(IeXdiX86_64Context3, GetContext, DWORD, PCONTEXT_X86_64);
// The record is passed by value here, whereas GetContext takes a pointer that is both read and
// written. Changing this to a pointer would alter how callers must pass the argument even though
// the slot stays the same.
SIGNATURE(IeXdiX86_64Context3, SetContext, DWORD, CONTEXT_X86_64);
SIGNATURE(IeXdiX86ExContext3, GetContext, DWORD, PCONTEXT_X86_EX);
SIGNATURE(IeXdiX86ExContext3, SetContext, DWORD, CONTEXT_X86_EX);

#undef SIGNATURE

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

struct FieldRow {
  const char* name;
  // Byte offset from the start of the record, checked against both the compiled header and the
  // type library.
  std::size_t offset;
  // Checked against the compiled header only. On the type library's side a changed field size
  // shows through the offsets of later fields or the size of the whole record.
  std::size_t size;
  std::size_t compiledOffset;
  std::size_t compiledSize;
};

struct RecordRow {
  // The record's name in the type library (its tag).
  const char* name;
  // The full size with any padding at the end. In _CONTEXT_X86_64 the last field ends at 652 + 256
  // = 908, and alignment to 8 bytes brings the record to 912.
  std::size_t size;
  std::size_t compiledSize;
  // Must be complete and in declaration order: the test compares the number of entries with the
  // type library's and then matches fields by index.
  std::vector<FieldRow> fields;
};

// The field name is taken as text and also given to offsetof and sizeof, so the row cannot
// describe one field and measure another. Record may be a local alias, since the type library name
// is stored separately in RecordRow.
#define FIELD(Record, field, offset, size)                               \
  FieldRow {                                                             \
#field, offset, size, offsetof(Record, field), sizeof(Record::field) \
  }

// The offsets include alignment gaps, so they cannot be worked out by adding sizes alone. In
// _GLOBAL_TARGET_INFO_STRUCT, dbc ends at 4 + 40 = 44 but the pointer after it starts at 48; in
// _CONTEXT_X86_64, RegisterArea ends at 316 and Dr0 starts at 320. The 8-byte pointer fields mean
// that these numbers hold for a 64-bit build.
const std::vector<RecordRow>& Records() {
  using Capabilities = DEBUG_ACCESS_CAPABILITIES_STRUCT;
  using TargetInfo = GLOBAL_TARGET_INFO_STRUCT;
  using BreakpointHit = DBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT;
  using Wide = CONTEXT_X86_64;
  using Narrow = CONTEXT_X86_EX;
  static const std::vector<RecordRow> rows = {
      {"_DEBUG_ACCESS_CAPABILITIES_STRUCT",
       40,
       sizeof(Capabilities),
       {
           FIELD(Capabilities, fWriteCBPWhileRunning, 0, 4),
           FIELD(Capabilities, fReadCBPWhileRunning, 4, 4),
           FIELD(Capabilities, fWriteDBPWhileRunning, 8, 4),
           FIELD(Capabilities, fReadDBPWhileRunning, 12, 4),
           FIELD(Capabilities, fWriteVMWhileRunning, 16, 4),
           FIELD(Capabilities, fReadVMWhileRunning, 20, 4),
           FIELD(Capabilities, fWritePMWhileRunning, 24, 4),
           FIELD(Capabilities, fReadPMWhileRunning, 28, 4),
           FIELD(Capabilities, fWriteRegWhileRunning, 32, 4),
           FIELD(Capabilities, fReadRegWhileRunning, 36, 4),
       }},
      {"_GLOBAL_TARGET_INFO_STRUCT",
       64,
       sizeof(TargetInfo),
       {
           FIELD(TargetInfo, TargetProcessorFamily, 0, 4),
           FIELD(TargetInfo, dbc, 4, 40),
           FIELD(TargetInfo, szTargetName, 48, 8),
           FIELD(TargetInfo, szProbeName, 56, 8),
       }},
      {"_DBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT",
       24,
       sizeof(BreakpointHit),
       {
           FIELD(BreakpointHit, Address, 0, 8),
           FIELD(BreakpointHit, AccessWidth, 8, 4),
           FIELD(BreakpointHit, AccessType, 12, 4),
           FIELD(BreakpointHit, Type, 16, 4),
       }},
      {"_X86_SEG_DESC_INFO",
       12,
       sizeof(X86_SEG_DESC_INFO),
       {
           FIELD(X86_SEG_DESC_INFO, Base, 0, 4),
           FIELD(X86_SEG_DESC_INFO, Limit, 4, 4),
           FIELD(X86_SEG_DESC_INFO, Flags, 8, 4),
       }},
      {"_X86_SSE_REG",
       16,
       sizeof(X86_SSE_REG),
       {
           FIELD(X86_SSE_REG, Reg0, 0, 4),
           FIELD(X86_SSE_REG, Reg1, 4, 4),
           FIELD(X86_SSE_REG, Reg2, 8, 4),
           FIELD(X86_SSE_REG, Reg3, 12, 4),
       }},
      {"_SEG64_DESC_INFO",
       24,
       sizeof(SEG64_DESC_INFO),
       {
           FIELD(SEG64_DESC_INFO, SegBase, 0, 8),
           FIELD(SEG64_DESC_INFO, SegLimit, 8, 8),
           FIELD(SEG64_DESC_INFO, SegFlags, 16, 4),
       }},
      {"_SSE_REG",
       16,
       sizeof(SSE_REG),
       {
           FIELD(SSE_REG, Reg0, 0, 4),
           FIELD(SSE_REG, Reg1, 4, 4),
           FIELD(SSE_REG, Reg2, 8, 4),
           FIELD(SSE_REG, Reg3, 12, 4),
       }},
      // The register-group selector that opens both context records.
      {"_REG_GROUP_SELECTION",
       32,
       sizeof(RegGroupSelection),
       {
           FIELD(RegGroupSelection, fSegmentRegs, 0, 4),
           FIELD(RegGroupSelection, fControlRegs, 4, 4),
           FIELD(RegGroupSelection, fIntegerRegs, 8, 4),
           FIELD(RegGroupSelection, fFloatingPointRegs, 12, 4),
           FIELD(RegGroupSelection, fDebugRegs, 16, 4),
           FIELD(RegGroupSelection, fSegmentDescriptors, 20, 4),
           FIELD(RegGroupSelection, fSSERegisters, 24, 4),
           FIELD(RegGroupSelection, fSystemRegisters, 28, 4),
       }},
      {"_CONTEXT_X86_EX",
       500,
       sizeof(Narrow),
       {
           FIELD(Narrow, RegGroupSelection, 0, 32),
           FIELD(Narrow, SegCs, 32, 4),
           FIELD(Narrow, SegSs, 36, 4),
           FIELD(Narrow, SegGs, 40, 4),
           FIELD(Narrow, SegFs, 44, 4),
           FIELD(Narrow, SegEs, 48, 4),
           FIELD(Narrow, SegDs, 52, 4),
           FIELD(Narrow, EFlags, 56, 4),
           FIELD(Narrow, Ebp, 60, 4),
           FIELD(Narrow, Eip, 64, 4),
           FIELD(Narrow, Esp, 68, 4),
           FIELD(Narrow, Eax, 72, 4),
           FIELD(Narrow, Ebx, 76, 4),
           FIELD(Narrow, Ecx, 80, 4),
           FIELD(Narrow, Edx, 84, 4),
           FIELD(Narrow, Esi, 88, 4),
           FIELD(Narrow, Edi, 92, 4),
           FIELD(Narrow, ControlWord, 96, 4),
           FIELD(Narrow, StatusWord, 100, 4),
           FIELD(Narrow, TagWord, 104, 4),
           FIELD(Narrow, ErrorOffset, 108, 4),
           FIELD(Narrow, ErrorSelector, 112, 4),
           FIELD(Narrow, DataOffset, 116, 4),
           FIELD(Narrow, DataSelector, 120, 4),
           FIELD(Narrow, RegisterArea, 124, 80),
           FIELD(Narrow, Cr0NpxState, 204, 4),
           FIELD(Narrow, Dr0, 208, 4),
           FIELD(Narrow, Dr1, 212, 4),
           FIELD(Narrow, Dr2, 216, 4),
           FIELD(Narrow, Dr3, 220, 4),
           FIELD(Narrow, Dr6, 224, 4),
           FIELD(Narrow, Dr7, 228, 4),
           FIELD(Narrow, DescriptorCs, 232, 12),
           FIELD(Narrow, DescriptorSs, 244, 12),
           FIELD(Narrow, DescriptorGs, 256, 12),
           FIELD(Narrow, DescriptorFs, 268, 12),
           FIELD(Narrow, DescriptorEs, 280, 12),
           FIELD(Narrow, DescriptorDs, 292, 12),
           FIELD(Narrow, IdtBase, 304, 4),
           FIELD(Narrow, IdtLimit, 308, 4),
           FIELD(Narrow, GdtBase, 312, 4),
           FIELD(Narrow, GdtLimit, 316, 4),
           FIELD(Narrow, Ldtr, 320, 4),
           FIELD(Narrow, DescriptorLdtr, 324, 12),
           FIELD(Narrow, Tr, 336, 4),
           FIELD(Narrow, DescriptorTr, 340, 12),
           FIELD(Narrow, Cr0, 352, 4),
           FIELD(Narrow, Cr2, 356, 4),
           FIELD(Narrow, Cr3, 360, 4),
           FIELD(Narrow, Cr4, 364, 4),
           FIELD(Narrow, Mxcsr, 368, 4),
           FIELD(Narrow, Sse, 372, 128),
       }},
      {"_CONTEXT_X86_64",
       912,
       sizeof(Wide),
       {
           FIELD(Wide, RegGroupSelection, 0, 32),
           FIELD(Wide, SegCs, 32, 4),
           FIELD(Wide, SegSs, 36, 4),
           FIELD(Wide, SegGs, 40, 4),
           FIELD(Wide, SegFs, 44, 4),
           FIELD(Wide, SegEs, 48, 4),
           FIELD(Wide, SegDs, 52, 4),
           FIELD(Wide, ModeFlags, 56, 8),
           FIELD(Wide, EFlags, 64, 8),
           FIELD(Wide, Rbp, 72, 8),
           FIELD(Wide, Rip, 80, 8),
           FIELD(Wide, Rsp, 88, 8),
           FIELD(Wide, Rax, 96, 8),
           FIELD(Wide, Rbx, 104, 8),
           FIELD(Wide, Rcx, 112, 8),
           FIELD(Wide, Rdx, 120, 8),
           FIELD(Wide, Rsi, 128, 8),
           FIELD(Wide, Rdi, 136, 8),
           FIELD(Wide, R8, 144, 8),
           FIELD(Wide, R9, 152, 8),
           FIELD(Wide, R10, 160, 8),
           FIELD(Wide, R11, 168, 8),
           FIELD(Wide, R12, 176, 8),
           FIELD(Wide, R13, 184, 8),
           FIELD(Wide, R14, 192, 8),
           FIELD(Wide, R15, 200, 8),
           FIELD(Wide, ControlWord, 208, 4),
           FIELD(Wide, StatusWord, 212, 4),
           FIELD(Wide, TagWord, 216, 4),
           FIELD(Wide, ErrorOffset, 220, 4),
           FIELD(Wide, ErrorSelector, 224, 4),
           FIELD(Wide, DataOffset, 228, 4),
           FIELD(Wide, DataSelector, 232, 4),
           FIELD(Wide, RegisterArea, 236, 80),
           FIELD(Wide, Dr0, 320, 8),
           FIELD(Wide, Dr1, 328, 8),
           FIELD(Wide, Dr2, 336, 8),
           FIELD(Wide, Dr3, 344, 8),
           FIELD(Wide, Dr6, 352, 8),
           FIELD(Wide, Dr7, 360, 8),
           FIELD(Wide, DescriptorCs, 368, 24),
           FIELD(Wide, DescriptorSs, 392, 24),
           FIELD(Wide, DescriptorGs, 416, 24),
           FIELD(Wide, DescriptorFs, 440, 24),
           FIELD(Wide, DescriptorEs, 464, 24),
           FIELD(Wide, DescriptorDs, 488, 24),
           FIELD(Wide, IDTBase, 512, 8),
           FIELD(Wide, IDTLimit, 520, 8),
           FIELD(Wide, GDTBase, 528, 8),
           FIELD(Wide, GDTLimit, 536, 8),
           FIELD(Wide, SelLDT, 544, 4),
           FIELD(Wide, SegLDT, 552, 24),
           FIELD(Wide, SelTSS, 576, 4),
           FIELD(Wide, SegTSS, 584, 24),
           FIELD(Wide, RegCr0, 608, 8),
           FIELD(Wide, RegCr2, 616, 8),
           FIELD(Wide, RegCr3, 624, 8),
           FIELD(Wide, RegCr4, 632, 8),
           FIELD(Wide, RegCr8, 640, 8),
           FIELD(Wide, RegMXCSR, 648, 4),
           FIELD(Wide, RegSSE, 652, 256),
       }},
  };
  return rows;
}

#undef FIELD

// ---------------------------------------------------------------------------------------------
// Enumerations and constants
// ---------------------------------------------------------------------------------------------

struct ValueRow {
  const char* name;
  // Wider than 32 bits so that patterns such as 0xFFFFFFFF or 0xE0874001 stay positive and compare
  // as written.
  long long value;
  long long compiledValue;
};

// One enumeration with its enumerators. When the name is null, the test checks the size and values
// against the header and skips the type library.
struct EnumRow {
  // The enumeration's name in the type library; null for one the interfaces do not name.
  const char* name;
  std::size_t compiledSize;
  // Listed in the type library's order and without omissions, because the test matches enumerators
  // by index after comparing the counts.
  std::vector<ValueRow> values;
};

// The # operator does not expand its argument, so the row keeps the constant's own name for
// messages even where that name is itself a macro, while the cast sees its value.
#define VALUE(name, value)                       \
  ValueRow {                                     \
#name, value, static_cast < long long>(name) \
  }
// An HRESULT as its 32-bit pattern.
#define HRESULT_VALUE(name, value)                                       \
  ValueRow {                                                             \
#name, value, static_cast < long long>(static_cast <uint32_t>(name)) \
  }

// The size of each compiled enumeration is recorded as well as its values, since a different
// underlying type would change records and parameter lists without changing any enumerator.
const std::vector<EnumRow>& Enums() {
  static const std::vector<EnumRow> rows = {
      {"_RUN_STATUS_TYPE",
       sizeof(RUN_STATUS_TYPE),
       {VALUE(rsRunning, 0), VALUE(rsHalted, 1), VALUE(rsError, 2), VALUE(rsUnknown, 3)}},
      {"_PHALT_REASON_TYPE",
       sizeof(HALT_REASON_TYPE),
       {VALUE(hrNone, 0), VALUE(hrUser, 1), VALUE(hrException, 2), VALUE(hrBp, 3), VALUE(hrStep, 4),
        VALUE(hrUnknown, 5)}},
      {"_CBP_KIND", sizeof(CBP_KIND), {VALUE(cbptAlgo, 0), VALUE(cbptHW, 1), VALUE(cbptSW, 2)}},
      {"_DATA_ACCESS_TYPE",
       sizeof(DATA_ACCESS_TYPE),
       {VALUE(daWrite, 0), VALUE(daRead, 1), VALUE(daBoth, 2), VALUE(daExecution, 3),
        VALUE(daIOHw, 4)}},
      {"_MEM_TYPE",
       sizeof(MEM_TYPE),
       {VALUE(mtVirtual, 0), VALUE(mtPhysicalOrPeriIO, 1), VALUE(mtContext, 2)}},
      {"_ADDRESS_SPACE_TYPE",
       sizeof(ADDRESS_SPACE_TYPE),
       {VALUE(astPhysicalMemory, 0), VALUE(astIoSpace, 1)}},
      {nullptr,
       sizeof(DBGENG_EXDI3_IOCTL_CODE),
       {VALUE(DBGENG_EXDI3_IOC_BEFORE_FIRST, 0x38664),
        VALUE(DBGENG_EXDI3_IOC_AFTER_LAST, 0x38665)}},
  };
  return rows;
}

// These are checked against the compiled header only. HRESULT is a signed 32-bit type, so the
// error codes go through uint32_t first: widened directly, EXDI3_E_NOTIMPL would become
// 0xFFFFFFFFE0874001 and differ from the 0xE0874001 in the table. The two codes beginning with 0x6
// have the top bit clear, which makes them success codes to SUCCEEDED and FAILED.
const std::vector<ValueRow>& Constants() {
  static const std::vector<ValueRow> rows = {
      VALUE(PROCESSOR_FAMILY_X86, 0),
      VALUE(PROCESSOR_FAMILY_ARM, 4),
      VALUE(PROCESSOR_FAMILY_PPC, 5),
      VALUE(PROCESSOR_FAMILY_IA64, 8),
      VALUE(PROCESSOR_FAMILY_ARMV8ARCH64, 9),
      VALUE(PROCESSOR_FAMILY_UNK, 0xFFFFFFFF),
      VALUE(DBGENG_EXDI3_IOCTL_BREAKPOINT_NONE, 0),
      VALUE(DBGENG_EXDI3_IOCTL_BREAKPOINT_CODE, 1),
      VALUE(DBGENG_EXDI3_IOCTL_BREAKPOINT_DATA, 2),
      VALUE(SIZE_OF_80387_REGISTERS_IN_BYTES, 80),
      VALUE(X86_64_MODE_D, 0x1),
      VALUE(X86_64_MODE_L, 0x2),
      VALUE(X86_64_MODE_LME, 0x4),
      VALUE(X86_64_MODE_REX, 0x8),
      HRESULT_VALUE(EXDI3_E_NOTIMPL, 0xE0874001),
      HRESULT_VALUE(EXDI3_E_OUTOFMEMORY, 0xE087000E),
      HRESULT_VALUE(EXDI3_E_INVALIDARG, 0xE0870057),
      HRESULT_VALUE(EXDI3_E_ABORT, 0xE0874004),
      HRESULT_VALUE(EXDI3_E_FAIL, 0xE0874005),
      HRESULT_VALUE(EXDI3_E_COMMUNICATION, 0xE0870001),
      HRESULT_VALUE(EXDI3_E_NOLASTEXCEPTION, 0xE0870002),
      HRESULT_VALUE(EXDI3_I_TGTALREADYRUNNING, 0x60870003),
      HRESULT_VALUE(EXDI3_I_TGTALREADYHALTED, 0x60870004),
      HRESULT_VALUE(EXDI3_E_TGTWASNOTHALTED, 0xE0870005),
      HRESULT_VALUE(EXDI3_E_NORESAVAILABLE, 0xE0870006),
      HRESULT_VALUE(EXDI3_E_NOREBOOTAVAIL, 0xE0870007),
      HRESULT_VALUE(EXDI3_E_ACCESSVIOLATION, 0xE0870008),
      HRESULT_VALUE(EXDI3_E_CANNOTWHILETGTRUNNING, 0xE0870009),
      HRESULT_VALUE(EXDI3_E_USEDBYCONCURRENTTHREAD, 0xE087000A),
      HRESULT_VALUE(EXDI3_E_ADVISELIMIT, 0xE087000D),
  };
  return rows;
}

#undef VALUE
#undef HRESULT_VALUE

// ---------------------------------------------------------------------------------------------
// The type library embedded in ExdiVesk.dll
// ---------------------------------------------------------------------------------------------

std::string Narrow(const wchar_t* text) {
  std::string narrow;
  // A null pointer gives an empty string, which matters because a null BSTR is a valid way to
  // represent one.
  for (; text != nullptr && *text != L'\0'; ++text) {
    // Keeps the low byte of each character, which is enough for the ASCII names in the tables;
    // other characters would not survive.
    narrow.push_back(static_cast<char>(*text));
  }
  return narrow;
}

// The type attributes of a type, released on scope exit.
class TypeAttributes {
 public:
  // A failed query leaves the object empty instead of throwing. Callers must test Valid() before
  // using the arrow operator, which would otherwise dereference null.
  explicit TypeAttributes(ITypeInfo* info) : info_(info) {
    if (FAILED(info_->GetTypeAttr(&attributes_))) {
      attributes_ = nullptr;
    }
  }
  // Copies are ruled out because two objects holding the same attributes would each release them.
  TypeAttributes(const TypeAttributes&) = delete;
  TypeAttributes& operator=(const TypeAttributes&) = delete;
  ~TypeAttributes() {
    if (attributes_ != nullptr) {
      // The attributes have to go back to the same type information object that supplied them,
      // which is why info_ is kept.
      info_->ReleaseTypeAttr(attributes_);
    }
  }
  const TYPEATTR* operator->() const { return attributes_; }
  bool Valid() const { return attributes_ != nullptr; }

 private:
  // A plain pointer with no reference of its own, so the owner must outlive this object. Callers
  // declare the ComPtr first, and reverse destruction order then releases the attributes before
  // it.
  ITypeInfo* info_;
  TYPEATTR* attributes_ = nullptr;
};

// Passing MEMBERID_NIL asks for the name of the type itself instead of one of its members. A
// failure gives an empty string, which matches no name in the tables, so it surfaces as a failed
// comparison in the calling test.
std::string MemberName(ITypeInfo* info, MEMBERID member) {
  exdivesk::com::BstrString name;
  if (FAILED(info->GetDocumentation(member, name.Put(), nullptr, nullptr, nullptr))) {
    return {};
  }
  return Narrow(name.Get());
}

bool SameName(const std::string& a, const std::string& b) {
  // The lengths are compared first because _strnicmp looks at no more than a.size() characters.
  // Without that check "Dr" would match "Dr0".
  return a.size() == b.size() && _strnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// What a type description names: the record or enumeration behind any aliases, or "vt N" for a
// basic type.
std::string TypeNameOf(ITypeInfo* owner, TYPEDESC type) {
  // A type reference has meaning only to the type information it came from, so this tracks the
  // owner of the reference now held in type.
  ComPtr<ITypeInfo> current(owner);
  // Each pass resolves one reference. An alias leads to another pass, a record or enumeration ends
  // the search with its name, and a basic type leaves the loop.
  while (type.vt == VT_USERDEFINED) {
    ComPtr<ITypeInfo> named;
    if (FAILED(current->GetRefTypeInfo(type.hreftype, named.Put()))) {
      return "?";
    }
    const TypeAttributes attributes(named.Get());
    if (!attributes.Valid()) {
      return "?";
    }
    if (attributes->typekind != TKIND_ALIAS) {
      return MemberName(named.Get(), MEMBERID_NIL);
    }
    // Take the aliased description and then move to its owner: if it is itself a reference, the
    // next pass must resolve it through named. The description is copied before attributes is
    // released at the end of the pass.
    type = attributes->tdescAlias;
    current = named;
  }
  // An alias of a signed 64-bit integer ends here as "vt 20", 20 being VT_I8. Only the outermost
  // type code is reported, so a pointer is not followed to what it points at.
  return "vt " + std::to_string(type.vt);
}

// Loads the type library anew for each test and offers a lookup by name. The tables are shared by
// the tests, but nothing writes to them.
class PublishedAbiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // REGKIND_NONE loads the library without registering it, so the test leaves the registry
    // alone. If the DLL is absent or carries no type library, this fatal failure keeps the test
    // body from running with a null library_.
    ASSERT_EQ(LoadTypeLibEx(exdi_test::BesideThisProgram(L"ExdiVesk.dll").c_str(), REGKIND_NONE,
                            library_.Put()),
              S_OK);
  }

  // The type of the library with the given name, or null.
  ComPtr<ITypeInfo> TypeNamed(const std::string& name) {
    // A linear search with an exact, case-sensitive comparison. Types whose name cannot be read
    // are passed over, and a name that is not found gives a null pointer, which callers must check
    // before use.
    const UINT count = library_->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
      exdivesk::com::BstrString typeName;
      if (SUCCEEDED(library_->GetDocumentation(static_cast<INT>(i), typeName.Put(), nullptr,
                                               nullptr, nullptr)) &&
          Narrow(typeName.Get()) == name) {
        ComPtr<ITypeInfo> info;
        library_->GetTypeInfo(i, info.Put());
        return info;
      }
    }
    return {};
  }

  ComPtr<ITypeLib> library_;
};

// Checks each interface twice, first the compiled header and then the type library, both against
// the published row. Agreement between header and library alone would not be enough, since both
// could have changed together.
TEST_F(PublishedAbiTest, InterfacesHaveTheirIdentifiersAndMethodSlots) {
  for (const InterfaceRow& row : Interfaces()) {
    SCOPED_TRACE(row.name);
    IID published{};
    ASSERT_EQ(IIDFromString(row.iid, &published), S_OK);
    EXPECT_TRUE(IsEqualIID(*row.compiledIid, published));
    for (const MethodRow& method : row.methods) {
      EXPECT_EQ(method.compiledSlot, method.slot) << method.name;
    }

    ComPtr<ITypeInfo> info;
    // The lookup uses the published identifier and not the name, so it succeeds only if the
    // library carries an interface under that identifier.
    ASSERT_EQ(library_->GetTypeInfoOfGuid(published, info.Put()), S_OK);
    const TypeAttributes attributes(info.Get());
    ASSERT_TRUE(attributes.Valid());
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    // This flag marks the interface as compatible with OLE Automation.
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
    // The table holds IUnknown's three entries plus the interface's own. IeXdiServer3 has 26
    // methods in slots 3 to 28, so it needs (3 + 26) * 8 = 232 bytes in a 64-bit build.
    EXPECT_EQ(attributes->cbSizeVft, (3 + row.methods.size()) * sizeof(void*));
    // Must be fatal, because the loop below uses the row's positions as function indexes. It also
    // catches a method that was added to the library but not to the table.
    ASSERT_EQ(attributes->cFuncs, row.methods.size());
    // Derived from IUnknown directly.
    ASSERT_EQ(attributes->cImplTypes, 1);
    HREFTYPE baseReference = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &baseReference), S_OK);
    ComPtr<ITypeInfo> base;
    ASSERT_EQ(info->GetRefTypeInfo(baseReference, base.Put()), S_OK);
    const TypeAttributes baseAttributes(base.Get());
    ASSERT_TRUE(baseAttributes.Valid());
    EXPECT_TRUE(IsEqualIID(baseAttributes->guid, IID_IUnknown));

    for (UINT i = 0; i < row.methods.size(); ++i) {
      const MethodRow& method = row.methods[i];
      FUNCDESC* function = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
      EXPECT_EQ(MemberName(info.Get(), function->memid), method.name);
      // oVft is a byte offset into the table, so dividing by the pointer size gives the slot: 24 /
      // 8 is slot 3.
      EXPECT_EQ(static_cast<std::size_t>(function->oVft) / sizeof(void*), method.slot)
          << method.name;
      std::string directions;
      for (SHORT p = 0; p < function->cParams; ++p) {
        const USHORT flags = function->lprgelemdescParam[p].paramdesc.wParamFlags;
        // A parameter marked neither in nor out counts as in. Thus both flags give 'b', out alone
        // gives 'o', and in alone or no flag gives 'i', as with the context pointer of GetContext,
        // whose row reads "ib".
        const bool in = (flags & PARAMFLAG_FIN) != 0 || (flags & PARAMFLAG_FOUT) == 0;
        const bool out = (flags & PARAMFLAG_FOUT) != 0;
        directions.push_back(in && out ? 'b' : out ? 'o' : 'i');
      }
      EXPECT_EQ(directions, method.directions) << method.name;
      EXPECT_EQ(function->elemdescFunc.tdesc.vt, VT_HRESULT) << method.name;
      // The description belongs to the type information and is released only after its last use.
      // The checks since it was obtained are EXPECTs, which do not return early, so a mismatch
      // still reaches this line.
      info->ReleaseFuncDesc(function);
    }
  }
}

TEST_F(PublishedAbiTest, RecordsHaveTheirSizesAndFieldOffsets) {
  for (const RecordRow& row : Records()) {
    SCOPED_TRACE(row.name);
    // The header is checked before the library is consulted, so these results are reported even if
    // the record cannot be found there.
    EXPECT_EQ(row.compiledSize, row.size);
    for (const FieldRow& field : row.fields) {
      EXPECT_EQ(field.compiledOffset, field.offset) << field.name;
      EXPECT_EQ(field.compiledSize, field.size) << field.name;
    }

    ComPtr<ITypeInfo> info = TypeNamed(row.name);
    ASSERT_TRUE(info);
    const TypeAttributes attributes(info.Get());
    ASSERT_TRUE(attributes.Valid());
    EXPECT_EQ(attributes->typekind, TKIND_RECORD);
    EXPECT_EQ(attributes->cbSizeInstance, row.size);
    // Stops before the loop if the counts differ, since matching by index would then pair
    // unrelated fields or run past the library's last one.
    ASSERT_EQ(attributes->cVars, row.fields.size());
    for (UINT i = 0; i < row.fields.size(); ++i) {
      const FieldRow& field = row.fields[i];
      VARDESC* variable = nullptr;
      ASSERT_EQ(info->GetVarDesc(i, &variable), S_OK);
      // A type library keeps one spelling per name whatever the case (the 32-bit record's IdtBase
      // reads as the 64-bit record's IDTBase), so names compare without regard to case.
      EXPECT_TRUE(SameName(MemberName(info.Get(), variable->memid), field.name)) << field.name;
      // oInst shares storage with the constant's value pointer and is an offset only for a
      // per-instance variable, which is what a record's field should be.
      EXPECT_EQ(variable->varkind, VAR_PERINSTANCE) << field.name;
      EXPECT_EQ(variable->oInst, field.offset) << field.name;
      info->ReleaseVarDesc(variable);
    }
  }
}

// Covers changes that leave every offset and size as it was, such as a signed address becoming
// unsigned or an enumeration becoming a plain 32-bit integer. The extra parentheses keep the
// commas between template arguments from being read as separators of macro arguments.
TEST_F(PublishedAbiTest, FieldTypesWhereTheSizeDoesNotTellThem) {
  EXPECT_TRUE((std::is_same_v<ADDRESS_TYPE, std::int64_t>));
  EXPECT_TRUE((std::is_same_v<PADDRESS_TYPE, std::int64_t*>));
  EXPECT_TRUE(
      (std::is_same_v<decltype(DBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT::Address), ADDRESS_TYPE>));
  EXPECT_TRUE((
      std::is_same_v<decltype(DBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT::AccessType), DATA_ACCESS_TYPE>));
  EXPECT_TRUE((std::is_same_v<decltype(CONTEXT_X86_64::Rip), std::uint64_t>));

  // In the type library: the signed address, and the access type as the enumeration.
  ComPtr<ITypeInfo> info = TypeNamed("_DBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT");
  ASSERT_TRUE(info);
  // Gives the type name of the field at a position in the record, counted from 0. On failure it
  // returns "?", which matches neither expected name.
  const auto fieldType = [&info](UINT index) {
    VARDESC* variable = nullptr;
    if (FAILED(info->GetVarDesc(index, &variable))) {
      return std::string("?");
    }
    // The name is worked out before the release because the type description is part of the
    // variable description.
    std::string name = TypeNameOf(info.Get(), variable->elemdescVar.tdesc);
    info->ReleaseVarDesc(variable);
    return name;
  };
  EXPECT_EQ(fieldType(0), "vt " + std::to_string(VT_I8));
  // Index 2 is AccessType. It gets the enumeration's name because TypeNameOf resolves the
  // reference; a field declared as a plain integer would give "vt" and a number instead.
  EXPECT_EQ(fieldType(2), "_DATA_ACCESS_TYPE");
}

TEST_F(PublishedAbiTest, EnumerationsAndConstantsHaveTheirValues) {
  for (const EnumRow& row : Enums()) {
    // The trace needs text even for the row without a name, so null is replaced before it is used.
    SCOPED_TRACE(row.name == nullptr ? "(not in the type library)" : row.name);
    EXPECT_EQ(row.compiledSize, 4u);
    for (const ValueRow& value : row.values) {
      EXPECT_EQ(value.compiledValue, value.value) << value.name;
    }
    if (row.name == nullptr) {
      continue;
    }
    ComPtr<ITypeInfo> info = TypeNamed(row.name);
    ASSERT_TRUE(info);
    const TypeAttributes attributes(info.Get());
    ASSERT_TRUE(attributes.Valid());
    EXPECT_EQ(attributes->typekind, TKIND_ENUM);
    // Guards the indexed loop below and reveals an enumerator that was added to the library but is
    // absent from the table.
    ASSERT_EQ(attributes->cVars, row.values.size());
    for (UINT i = 0; i < row.values.size(); ++i) {
      VARDESC* variable = nullptr;
      ASSERT_EQ(info->GetVarDesc(i, &variable), S_OK);
      EXPECT_EQ(MemberName(info.Get(), variable->memid), row.values[i].name);
      // lpvarValue is the valid member only for a constant, so this must hold before the value is
      // read.
      ASSERT_EQ(variable->varkind, VAR_CONST);
      VARIANT value;
      // VariantChangeType clears its destination before writing to it, so the variant must start
      // out in a valid, empty state.
      VariantInit(&value);
      // Converting to VT_I8 gives one representation, whatever integer type the library stores the
      // value in, and llVal can then be compared with the table's long long. The result is a plain
      // number, so the variant has nothing to free afterwards.
      ASSERT_EQ(VariantChangeType(&value, variable->lpvarValue, 0, VT_I8), S_OK);
      EXPECT_EQ(value.llVal, row.values[i].value) << row.values[i].name;
      info->ReleaseVarDesc(variable);
    }
  }
  for (const ValueRow& constant : Constants()) {
    EXPECT_EQ(constant.compiledValue, constant.value) << constant.name;
  }
}

}  // namespace
