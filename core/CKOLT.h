// The target-control interface: the one abstract class through which everything above the
// target-access back end reaches a hardware target, and every record and enumeration that
// crosses it.
//
// Records are plain value records: creators zero-fill them (`= {}` or memset) before setting
// fields, and copies carry them whole. Every record whose layout is fixed spells its reserved
// space out as named fields, so that it has no hidden padding and `= {}` clears every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Result and boolean
// ---------------------------------------------------------------------------------------------

// Result of every operation. Callers compare with KOLT_OK, or test for "not 0" where they say so.
enum kolt_e_ret : uint32_t {
  KOLT_FAILED = 0,
  KOLT_OK = 0x12345678,
};
static_assert(sizeof(kolt_e_ret) == 4);
static_assert(static_cast<uint32_t>(KOLT_OK) == 305419896u);

// The yes/no word handed out through u32 out-parameters and record fields: true is the value of
// KOLT_OK, false is 0, so "not 0" and "== KOLT_OK" agree on everything written.
inline constexpr uint32_t KOLT_TRUE = KOLT_OK;
inline constexpr uint32_t KOLT_FALSE = 0;

constexpr uint32_t ToKoltBool(bool value) {
  return value ? KOLT_TRUE : KOLT_FALSE;
}
constexpr bool IsKoltTrue(uint32_t word) {
  return word != KOLT_FALSE;
}

// ---------------------------------------------------------------------------------------------
// Addresses and register values
// ---------------------------------------------------------------------------------------------

// Kinds of s_KOLTaddr::kind. 2 and others are not supported by the back end.
enum kolt_e_addrkind : uint32_t {
  KOLT_ADDR_LINEAR = 0,
  KOLT_ADDR_SEGMENT_OFFSET = 1,  // logical address; segment holds the selector
  KOLT_ADDR_PHYSICAL = 3,
};

// A target address.
struct s_KOLTaddr {
  uint32_t kind;  // kolt_e_addrkind
  uint32_t reserved0;
  uint64_t offset;   // the address, the offset in the segment, or the I/O port number
  uint16_t segment;  // selector for kind 1, else 0
  uint16_t reserved1[3];
};
static_assert(sizeof(s_KOLTaddr) == 24);
static_assert(offsetof(s_KOLTaddr, kind) == 0);
static_assert(offsetof(s_KOLTaddr, offset) == 8);
static_assert(offsetof(s_KOLTaddr, segment) == 16);

// One register value. Integer, control, segment registers and MSRs use the first 8 bytes as a
// u64 (least significant byte first); 32-bit values (ports, PCI, message bus) the first 4 bytes.
union kolt_u_regval {
  uint64_t u64;
  uint32_t u32;
  uint16_t u16;
  uint8_t u8;
  uint64_t words[4];
  uint8_t bytes[32];
};
static_assert(sizeof(kolt_u_regval) == 32, "arrays of register values have a 32-byte stride");

// ---------------------------------------------------------------------------------------------
// Processor model, execution mode, register ids
// ---------------------------------------------------------------------------------------------

// Index into the table of processor-model names.
enum ProcessorType : uint32_t {
  PROCESSOR_TYPE_GENERIC_64 = 73,  // the default wherever the type is not known yet
  PROCESSOR_TYPE_UNKNOWN = 74,
  PROCESSOR_TYPE_COUNT = 75,
};

// Processor execution mode as decided by CKOLT::GetCpuExecutionMode.
enum ExecutionMode : uint32_t {
  EXECUTION_MODE_UNKNOWN = 0,
  EXECUTION_MODE_REAL = 1,
  EXECUTION_MODE_REAL_BIG_CS_LIMIT = 2,  // real mode with a CS limit above 0xFFFF
  EXECUTION_MODE_PROTECTED_16 = 3,
  EXECUTION_MODE_PROTECTED_32 = 4,
  EXECUTION_MODE_VIRTUAL_8086 = 5,
  EXECUTION_MODE_COMPATIBILITY_16 = 6,
  EXECUTION_MODE_COMPATIBILITY_32 = 7,
  EXECUTION_MODE_64BIT = 8,
};

// Register identifiers: one numbering for every register the layers name. Values in the gaps
// (28, 29, 82-93, 105-107, 109, 122, 165-167, 186) name no register and must be rejected, never
// mapped to a neighbour.
enum kolt_e_regid : uint32_t {
  KOLT_REG_EAX = 0,
  KOLT_REG_ECX = 1,
  KOLT_REG_EDX = 2,
  KOLT_REG_EBX = 3,
  KOLT_REG_ESP = 4,
  KOLT_REG_EBP = 5,
  KOLT_REG_ESI = 6,
  KOLT_REG_EDI = 7,
  KOLT_REG_AL = 8,
  KOLT_REG_AH = 9,
  KOLT_REG_AX = 10,
  KOLT_REG_BL = 11,
  KOLT_REG_BH = 12,
  KOLT_REG_BX = 13,
  KOLT_REG_CL = 14,
  KOLT_REG_CH = 15,
  KOLT_REG_CX = 16,
  KOLT_REG_DL = 17,
  KOLT_REG_DH = 18,
  KOLT_REG_DX = 19,
  KOLT_REG_DI = 20,
  KOLT_REG_SI = 21,
  KOLT_REG_BP = 22,
  KOLT_REG_SP = 23,
  KOLT_REG_FLAGS = 24,  // 16-bit
  KOLT_REG_EFLAGS = 25,
  KOLT_REG_IP = 26,
  KOLT_REG_EIP = 27,
  // Six segment registers, four ids each: selector, access rights, base, limit.
  KOLT_REG_CS = 30,
  KOLT_REG_CS_AR = 31,
  KOLT_REG_CS_BASE = 32,
  KOLT_REG_CS_LIMIT = 33,
  KOLT_REG_DS = 34,
  KOLT_REG_DS_AR = 35,
  KOLT_REG_DS_BASE = 36,
  KOLT_REG_DS_LIMIT = 37,
  KOLT_REG_SS = 38,
  KOLT_REG_SS_AR = 39,
  KOLT_REG_SS_BASE = 40,
  KOLT_REG_SS_LIMIT = 41,
  KOLT_REG_ES = 42,
  KOLT_REG_ES_AR = 43,
  KOLT_REG_ES_BASE = 44,
  KOLT_REG_ES_LIMIT = 45,
  KOLT_REG_FS = 46,
  KOLT_REG_FS_AR = 47,
  KOLT_REG_FS_BASE = 48,
  KOLT_REG_FS_LIMIT = 49,
  KOLT_REG_GS = 50,
  KOLT_REG_GS_AR = 51,
  KOLT_REG_GS_BASE = 52,
  KOLT_REG_GS_LIMIT = 53,
  KOLT_REG_HS_AR = 54,  // a further descriptor ("hsar", "hsbas", "hslim" in the library)
  KOLT_REG_HS_BASE = 55,
  KOLT_REG_HS_LIMIT = 56,
  KOLT_REG_CR0 = 57,
  KOLT_REG_CR1 = 58,
  KOLT_REG_CR2 = 59,
  KOLT_REG_CR3 = 60,
  KOLT_REG_CR4 = 61,
  KOLT_REG_DR0 = 62,
  KOLT_REG_DR1 = 63,
  KOLT_REG_DR2 = 64,
  KOLT_REG_DR3 = 65,
  KOLT_REG_DR4 = 66,
  KOLT_REG_DR5 = 67,
  KOLT_REG_DR6 = 68,
  KOLT_REG_DR7 = 69,
  KOLT_REG_GDT_BASE = 70,
  KOLT_REG_GDT_LIMIT = 71,
  KOLT_REG_IDT_BASE = 72,
  KOLT_REG_IDT_LIMIT = 73,
  KOLT_REG_LDT = 74,
  KOLT_REG_LDT_BASE = 75,
  KOLT_REG_LDT_LIMIT = 76,
  KOLT_REG_LDT_AR = 77,
  KOLT_REG_TR = 78,
  KOLT_REG_TSS_BASE = 79,
  KOLT_REG_TSS_LIMIT = 80,
  KOLT_REG_TSS_AR = 81,
  KOLT_REG_FCS = 94,
  KOLT_REG_FDS = 95,
  KOLT_REG_FEA = 96,
  KOLT_REG_ST0 = 97,
  KOLT_REG_ST1 = 98,
  KOLT_REG_ST2 = 99,
  KOLT_REG_ST3 = 100,
  KOLT_REG_ST4 = 101,
  KOLT_REG_ST5 = 102,
  KOLT_REG_ST6 = 103,
  KOLT_REG_ST7 = 104,
  KOLT_REG_PDR = 108,
  KOLT_REG_MM0 = 110,
  KOLT_REG_MM1 = 111,
  KOLT_REG_MM2 = 112,
  KOLT_REG_MM3 = 113,
  KOLT_REG_MM4 = 114,
  KOLT_REG_MM5 = 115,
  KOLT_REG_MM6 = 116,
  KOLT_REG_MM7 = 117,
  KOLT_REG_FCR = 118,      // FPU control word
  KOLT_REG_FSW = 119,      // FPU status word
  KOLT_REG_FTW = 120,      // FPU tag word
  KOLT_REG_FIP = 121,      // FPU instruction pointer
  KOLT_REG_FOP = 123,      // FPU opcode
  KOLT_REG_MM0_ALT = 124,  // second ids for MM0-MM7
  KOLT_REG_MM1_ALT = 125,
  KOLT_REG_MM2_ALT = 126,
  KOLT_REG_MM3_ALT = 127,
  KOLT_REG_MM4_ALT = 128,
  KOLT_REG_MM5_ALT = 129,
  KOLT_REG_MM6_ALT = 130,
  KOLT_REG_MM7_ALT = 131,
  KOLT_REG_XMM0 = 132,  // XMM0-XMM15: 132-147
  KOLT_REG_XMM15 = 147,
  KOLT_REG_MXCSR = 148,
  KOLT_REG_YMM0 = 149,  // YMM0-YMM15: 149-164
  KOLT_REG_YMM15 = 164,
  KOLT_REG_RAX = 168,  // note: not the order of ids 0-7
  KOLT_REG_RBX = 169,
  KOLT_REG_RCX = 170,
  KOLT_REG_RDX = 171,
  KOLT_REG_RSI = 172,
  KOLT_REG_RDI = 173,
  KOLT_REG_RSP = 174,
  KOLT_REG_RBP = 175,
  KOLT_REG_R8 = 176,
  KOLT_REG_R9 = 177,
  KOLT_REG_R10 = 178,
  KOLT_REG_R11 = 179,
  KOLT_REG_R12 = 180,
  KOLT_REG_R13 = 181,
  KOLT_REG_R14 = 182,
  KOLT_REG_R15 = 183,
  KOLT_REG_RIP = 184,
  KOLT_REG_RFLAGS = 185,
  KOLT_REG_CR8 = 187,
};
static_assert(sizeof(kolt_e_regid) == 4);

// ---------------------------------------------------------------------------------------------
// Thread records and status
// ---------------------------------------------------------------------------------------------

// Why a thread stopped (kolt_s_thread_state::breakCause).
enum kolt_e_breakcause : uint32_t {
  KOLT_BREAK_NONE = 0,
  KOLT_BREAK_RESET = 1,
  KOLT_BREAK_HLT = 2,
  KOLT_BREAK_BREAKPOINT = 3,
  KOLT_BREAK_WATCHPOINT = 4,
  KOLT_BREAK_OS = 5,
  KOLT_BREAK_PM_REDIRECTION = 6,  // SMM, VM, machine-check or shutdown break
  KOLT_BREAK_EXCEPTION = 7,
  KOLT_BREAK_SINGLE_STEP = 8,
};

// One hardware thread's record.
struct kolt_s_thread_state {
  char name[256];        // device name, NUL-terminated
  char stateText[256];   // short run or stop reason, NUL-terminated
  uint32_t threadIndex;  // the index selected by; for KOLT_HWTHREAD_GETCOUNT the thread count
  uint32_t reserved0;
  s_KOLTaddr pc;           // kind 1, offset RIP (or EIP), segment CS
  uint32_t pcValid;        // KOLT boolean: pc and executionMode were read
  uint32_t breakCause;     // kolt_e_breakcause
  uint32_t executionMode;  // ExecutionMode
  uint32_t reserved1;
  kolt_s_thread_state* next;  // chains records into a list; null ends it
};
static_assert(offsetof(kolt_s_thread_state, name) == 0);
static_assert(offsetof(kolt_s_thread_state, stateText) == 256);
static_assert(offsetof(kolt_s_thread_state, threadIndex) == 512);
static_assert(offsetof(kolt_s_thread_state, pc) == 520);
static_assert(offsetof(kolt_s_thread_state, pcValid) == 544);
static_assert(offsetof(kolt_s_thread_state, breakCause) == 548);
static_assert(offsetof(kolt_s_thread_state, executionMode) == 552);
static_assert(offsetof(kolt_s_thread_state, next) == 560);
static_assert(sizeof(kolt_s_thread_state) == 568);

// Run-state word of kolt_s_state. Readers take only 0 as halted.
enum kolt_e_runstate : uint32_t {
  KOLT_RUNSTATE_STOPPED = 0,
  KOLT_RUNSTATE_RUNNING = 1,
  KOLT_RUNSTATE_REQUESTED = 4,  // go, stop, step or reset issued and not yet observed
  KOLT_RUNSTATE_DEBUG = 5,      // halted in a debug-notification stub
  KOLT_RUNSTATE_NOT_RESPONDING = 6,
};

// Size of the text buffer that kolt_s_state::message points to.
inline constexpr size_t KOLT_STATE_MESSAGE_SIZE = 4096;

// The status returned by CKOLT::Status.
struct kolt_s_state {
  uint32_t runState;             // kolt_e_runstate
  uint32_t breakCause;           // of the current thread
  char* message;                 // KOLT_STATE_MESSAGE_SIZE bytes owned by the implementation
  uint32_t hitBreakpointId;      // KOLT breakpoint id that halted the current thread
  uint32_t wasUnavailable;       // sticky: 2 once unavailable; a caller passing 1 acknowledges
  kolt_s_thread_state* threads;  // every thread's record; valid until the next Status
};
static_assert(offsetof(kolt_s_state, runState) == 0);
static_assert(offsetof(kolt_s_state, breakCause) == 4);
static_assert(offsetof(kolt_s_state, message) == 8);
static_assert(offsetof(kolt_s_state, hitBreakpointId) == 16);
static_assert(offsetof(kolt_s_state, wasUnavailable) == 20);
static_assert(offsetof(kolt_s_state, threads) == 24);
static_assert(sizeof(kolt_s_state) == 32);

// ---------------------------------------------------------------------------------------------
// Connection, reset, stepping, alignment, hardware threads
// ---------------------------------------------------------------------------------------------

// The connection block given to CKOLT::Connect (the caller zero-fills it first).
struct kolt_s_con {
  const char* clientName;     // name under which the client connects to the library
  const char* arguments;      // blank-separated KEY=value words; may be empty
  uint32_t flagA;             // KOLT boolean, set true by a successful Connect
  uint32_t flagB;             // KOLT boolean, as flagA
  const char* targetName;     // set by Connect: processor-model name (static storage)
  char implementationId[32];  // set by Connect: the implementation's identifier, NUL-terminated
};
static_assert(offsetof(kolt_s_con, clientName) == 0);
static_assert(offsetof(kolt_s_con, arguments) == 8);
static_assert(offsetof(kolt_s_con, flagA) == 16);
static_assert(offsetof(kolt_s_con, flagB) == 20);
static_assert(offsetof(kolt_s_con, targetName) == 24);
static_assert(offsetof(kolt_s_con, implementationId) == 32);
static_assert(sizeof(kolt_s_con) == 64);

// Reset kinds (kolt_s_reset::type).
enum kolt_e_resettype : uint32_t {
  KOLT_RESET_PLATFORM = 0,  // through the library
  KOLT_RESET_IO_PORT = 1,   // through I/O port 0xCF9
  KOLT_RESET_POWER_CYCLE = 2,
};

// Passed by value to CKOLT::Reset.
struct kolt_s_reset {
  uint32_t type;   // kolt_e_resettype
  uint32_t force;  // 0: ask first whether the type is supported; other values skip the question
};
static_assert(sizeof(kolt_s_reset) == 8);

// Kind of single step for CKOLT::Step; the back end accepts 0 to 3.
using kolt_e_wstep = uint32_t;

// Element width of memory reads.
enum kolt_e_align : uint32_t {
  KOLT_ALIGN_8 = 0,
  KOLT_ALIGN_16 = 1,
  KOLT_ALIGN_32 = 2,
  KOLT_ALIGN_64 = 3,
  KOLT_ALIGN_DEFAULT = 5,  // eight bytes
};
static_assert(sizeof(kolt_e_align) == 4);

// Command of CKOLT::HardwareThreadCommand.
enum kolt_e_hwthreadcmd : uint32_t {
  KOLT_HWTHREAD_SELECT = 0,
  KOLT_HWTHREAD_GETCURRENT = 1,
  KOLT_HWTHREAD_GETCOUNT = 2,
  KOLT_HWTHREAD_GETALL = 3,
};
static_assert(sizeof(kolt_e_hwthreadcmd) == 4);

// ---------------------------------------------------------------------------------------------
// Breakpoints
// ---------------------------------------------------------------------------------------------

enum kolt_e_bpkind : uint32_t {
  KOLT_BP_CODE = 0,
  KOLT_BP_DATA = 1,
  KOLT_BP_BREAK_CONDITION = 3,  // a named condition of the library such as SMM entry
};
static_assert(sizeof(kolt_e_bpkind) == 4);

// Bits of kolt_s_bpdesc::flags.
inline constexpr uint32_t KOLT_BPFLAG_SOFTWARE = 0x1;
inline constexpr uint32_t KOLT_BPFLAG_HARDWARE = 0x2;

// A breakpoint description. Callers zero-fill it before setting fields.
struct kolt_s_bpdesc {
  kolt_e_bpkind BpKind;
  uint32_t enabled;    // KOLT boolean; only in the entries CKOLT::InfoBreakPoint returns
  s_KOLTaddr address;  // code breakpoint address
  uint32_t flags;      // KOLT_BPFLAG_*
  uint32_t reserved0;
  s_KOLTaddr dataAddress;    // data breakpoint address; only its offset is read
  uint32_t dataAddressWord;  // set to 2 for data breakpoints by the front end; nobody reads it
  uint32_t dataSize;         // bytes: 1, 2, 4 or 8
  uint32_t accessMode;       // 1 read, 2 write, 3 read or write
  uint32_t reserved1;
  const char* breakName;  // display name of a break condition
};
static_assert(offsetof(kolt_s_bpdesc, BpKind) == 0);
static_assert(offsetof(kolt_s_bpdesc, enabled) == 4);
static_assert(offsetof(kolt_s_bpdesc, address) == 8);
static_assert(offsetof(kolt_s_bpdesc, flags) == 32);
static_assert(offsetof(kolt_s_bpdesc, dataAddress) == 40);
static_assert(offsetof(kolt_s_bpdesc, dataAddressWord) == 64);
static_assert(offsetof(kolt_s_bpdesc, dataSize) == 68);
static_assert(offsetof(kolt_s_bpdesc, accessMode) == 72);
static_assert(offsetof(kolt_s_bpdesc, breakName) == 80);
static_assert(sizeof(kolt_s_bpdesc) == 88);

// An entry of the list CKOLT::InfoBreakPoint hands out.
struct kolt_s_bplist {
  kolt_s_bpdesc desc;
  kolt_s_bplist* next;  // null at the end
};
static_assert(offsetof(kolt_s_bplist, next) == sizeof(kolt_s_bpdesc));

// Filled by CKOLT::SetBreakPoint.
struct kolt_s_bpinfo {
  uint32_t status;  // 1 when the flag argument was not 0; 4 when a software one went hardware
  uint32_t debugRegister;  // 0..3 of the last hardware breakpoint set, 0xFFFFFFFF when none
};
static_assert(sizeof(kolt_s_bpinfo) == 8);

// Task record for task-bound breakpoints; nothing in the system reads it.
struct kolt_s_task {
  uint32_t reserved[4];
};

// ---------------------------------------------------------------------------------------------
// Extended registers and trace capabilities
// ---------------------------------------------------------------------------------------------

// kolt_struct_s_kuextreg::Instruction.
enum kolt_e_kuextinstr : uint32_t {
  KOLT_KUEXT_MSR = 1,
  KOLT_KUEXT_PCI_CONFIG = 2,
  KOLT_KUEXT_MESSAGE_BUS = 4,  // writes only
  KOLT_KUEXT_VMREAD = 5,       // refused
};

struct kolt_s_kuext_msr {
  uint32_t msrIndex;
  uint32_t reserved[4];
};
struct kolt_s_kuext_pci {
  uint16_t addressPort;
  uint16_t dataPort;
  uint32_t configAddress;
  uint32_t size;  // bytes
  uint32_t reserved[2];
};
struct kolt_s_kuext_msgbus {
  uint16_t busDevFn;
  uint8_t mcrOffset;
  uint8_t mdrOffset;
  uint8_t mcrxOffset;
  uint8_t port;
  uint16_t reserved0;
  uint32_t regOffset;
  uint8_t opcode;
  uint8_t reserved1[7];
};

// An extended-register request: the fields after Instruction depend on it. Arrays of requests
// are contiguous 24-byte records.
struct kolt_struct_s_kuextreg {
  uint32_t Instruction;  // kolt_e_kuextinstr
  union {
    kolt_s_kuext_msr msr;
    kolt_s_kuext_pci pci;
    kolt_s_kuext_msgbus msgbus;
  };
};
static_assert(sizeof(kolt_s_kuext_msr) == 20 && sizeof(kolt_s_kuext_pci) == 20 &&
              sizeof(kolt_s_kuext_msgbus) == 20);
static_assert(offsetof(kolt_struct_s_kuextreg, msr) == 4);
static_assert(sizeof(kolt_struct_s_kuextreg) == 24);

// The record of CKOLT::GetTraceMethodCapabilities. A field the answer does not name keeps what
// the caller put there.
struct kolt_s_tracemethodcaps {
  uint32_t method;  // written back
  uint32_t flag1;
  uint32_t flag2;
  union {
    uint32_t coreClass;  // method 1
    uint8_t value1;      // method 8: written as one byte
  };
  uint32_t flag3;
  uint32_t flag4;
  uint32_t flag5;
  uint32_t flag6;
  uint32_t flag7;
  uint32_t value2;  // method 8
};
static_assert(offsetof(kolt_s_tracemethodcaps, coreClass) == 12);
static_assert(offsetof(kolt_s_tracemethodcaps, flag3) == 16);
static_assert(offsetof(kolt_s_tracemethodcaps, value2) == 36);
static_assert(sizeof(kolt_s_tracemethodcaps) == 40);

// Records with a fixed layout have no hidden padding, so zero-initialising one clears every byte.
static_assert(std::has_unique_object_representations_v<s_KOLTaddr>);
static_assert(std::has_unique_object_representations_v<kolt_s_thread_state>);
static_assert(std::has_unique_object_representations_v<kolt_s_state>);
static_assert(std::has_unique_object_representations_v<kolt_s_con>);
static_assert(std::has_unique_object_representations_v<kolt_s_bpdesc>);
static_assert(std::has_unique_object_representations_v<kolt_s_bplist>);
static_assert(std::has_unique_object_representations_v<kolt_struct_s_kuextreg>);
static_assert(std::is_trivially_copyable_v<kolt_u_regval>);
static_assert(std::is_trivially_copyable_v<kolt_s_tracemethodcaps>);

// ---------------------------------------------------------------------------------------------
// The interface
// ---------------------------------------------------------------------------------------------

// The target-control interface. The order of the virtual operations is part of the interface:
// the destructor is slot 0 and the operations follow in slots 1 to 63. Operations whose
// arguments nothing in the system passes or reads take none.
class CKOLT {
 public:
  virtual ~CKOLT() = default;  // slot 0

  virtual kolt_e_ret Reserved1() = 0;                                                        // 1
  virtual kolt_e_ret Connect(kolt_s_con* block) = 0;                                         // 2
  virtual kolt_e_ret DisConnect() = 0;                                                       // 3
  virtual kolt_e_ret CleanUp() = 0;                                                          // 4
  virtual kolt_e_ret GetLastError(const char** text) = 0;                                    // 5
  virtual kolt_e_ret Reconnect() = 0;                                                        // 6
  virtual kolt_e_ret ReadRegister(kolt_e_regid id, kolt_u_regval* value) = 0;                // 7
  virtual kolt_e_ret WriteRegister(kolt_e_regid id, kolt_u_regval* value) = 0;               // 8
  virtual kolt_e_ret ReadPort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) = 0;   // 9
  virtual kolt_e_ret WritePort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) = 0;  // 10
  virtual kolt_e_ret ReadMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) = 0;       // 11
  virtual kolt_e_ret WriteMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) = 0;      // 12
  virtual kolt_e_ret SearchMem(s_KOLTaddr* start, uint32_t length, const uint8_t* pattern,
                               uint32_t patternSize, uint32_t* found,
                               s_KOLTaddr* foundAt) = 0;  // 13
  virtual kolt_e_ret CopyMem(s_KOLTaddr* destination, s_KOLTaddr* source,
                             uint32_t length) = 0;  // 14
  virtual kolt_e_ret CompareMem(s_KOLTaddr* first, s_KOLTaddr* second, uint32_t length,
                                uint32_t notRead, uint32_t* equal,
                                uint32_t* firstDifference) = 0;  // 15
  virtual kolt_e_ret FillMem(s_KOLTaddr* address, uint32_t count, const void* pattern,
                             uint32_t patternSize) = 0;                                        // 16
  virtual kolt_e_ret SetAlignment(kolt_e_align newAlignment, kolt_e_align* oldAlignment) = 0;  // 17
  virtual kolt_e_ret SetSpace() = 0;                                                           // 18
  virtual kolt_e_ret SetBank() = 0;                                                            // 19
  virtual kolt_e_ret GetBank() = 0;                                                            // 20
  virtual kolt_e_ret Stop() = 0;                                                               // 21
  virtual kolt_e_ret Go(s_KOLTaddr* notRead) = 0;                                              // 22
  virtual kolt_e_ret Step(uint32_t count, uint32_t notRead, kolt_e_wstep kind) = 0;            // 23
  virtual kolt_e_ret Status(kolt_s_state* status) = 0;                                         // 24
  virtual kolt_e_ret Abort() = 0;                                                              // 25
  virtual kolt_e_ret Resume() = 0;                                                             // 26
  virtual kolt_e_ret Reset(kolt_s_reset reset) = 0;                                            // 27
  virtual kolt_e_ret SetBreakPoint(kolt_s_bpdesc* description, kolt_s_task* task, uint32_t flag,
                                   uint32_t* breakpointId, kolt_s_bpinfo* info) = 0;  // 28
  virtual kolt_e_ret ClearBreakPoint(kolt_e_bpkind kind, uint32_t breakpointId) = 0;  // 29
  virtual kolt_e_ret InfoBreakPoint(kolt_s_bplist** head) = 0;                        // 30
  virtual kolt_e_ret UserFunction(uint32_t id, const void* input, uint32_t inputSize, void** output,
                                  uint32_t* outputSize) = 0;                                  // 31
  virtual kolt_e_ret Custom(const char* command) = 0;                                         // 32
  virtual kolt_e_ret SetException() = 0;                                                      // 33
  virtual kolt_e_ret GetException() = 0;                                                      // 34
  virtual kolt_e_ret Reserved35() = 0;                                                        // 35
  virtual kolt_e_ret SetTask() = 0;                                                           // 36
  virtual kolt_e_ret GetTaskDescription() = 0;                                                // 37
  virtual kolt_e_ret Reserved38() = 0;                                                        // 38
  virtual kolt_e_ret Reserved39() = 0;                                                        // 39
  virtual kolt_e_ret Load() = 0;                                                              // 40
  virtual kolt_e_ret Reserved41() = 0;                                                        // 41
  virtual kolt_e_ret Reserved42(uint32_t notRead, bool* answer) = 0;                          // 42
  virtual kolt_e_ret GetOption(uint32_t notRead, uint32_t option, uint32_t* value) = 0;       // 43
  virtual kolt_e_ret SetOption(uint32_t notRead, uint32_t option, uint32_t value) = 0;        // 44
  virtual kolt_e_ret Reserved45(uint32_t notRead1, uint32_t notRead2, uint32_t* answer) = 0;  // 45
  virtual kolt_e_ret Send() = 0;                                                              // 46
  virtual kolt_e_ret CoverageInit() = 0;                                                      // 47
  virtual kolt_e_ret CoverageGet() = 0;                                                       // 48
  virtual kolt_e_ret CoverageControl() = 0;                                                   // 49
  virtual kolt_e_ret AllocateMemory() = 0;                                                    // 50
  virtual kolt_e_ret FreeMemory() = 0;                                                        // 51
  virtual kolt_e_ret Reserved52() = 0;                                                        // 52
  virtual kolt_e_ret HardwareThreadCommand(kolt_e_hwthreadcmd command,
                                           kolt_s_thread_state* record) = 0;  // 53
  virtual kolt_e_ret ReadArmCpRegister() = 0;                                 // 54
  virtual kolt_e_ret WriteArmCpRegister() = 0;                                // 55
  virtual kolt_e_ret ReadKUExtendedRegister(kolt_struct_s_kuextreg* request,
                                            kolt_u_regval* value) = 0;  // 56
  virtual kolt_e_ret WriteKUExtendedRegister(kolt_struct_s_kuextreg* request,
                                             kolt_u_regval* value) = 0;  // 57
  // thread may be null.
  virtual kolt_e_ret ReadKUExtendedRegisters(kolt_struct_s_kuextreg* requests,
                                             kolt_u_regval* values, uint32_t count,
                                             kolt_s_thread_state* thread) = 0;  // 58
  // scope: 0 all threads, 1 the given thread, 2 the current thread.
  virtual kolt_e_ret WriteKUExtendedRegisters(kolt_struct_s_kuextreg* requests,
                                              kolt_u_regval* values, uint32_t count,
                                              kolt_s_thread_state* thread,
                                              uint32_t scope) = 0;     // 59
  virtual kolt_e_ret GetSupportedTraceMethods(uint64_t* methods) = 0;  // 60
  virtual kolt_e_ret GetTraceMethodCapabilities(uint32_t method,
                                                kolt_s_tracemethodcaps* capabilities) = 0;  // 61
  virtual kolt_e_ret GetHWCapabilities(uint32_t capability, uint32_t* answer) = 0;          // 62
  virtual kolt_e_ret GetCpuExecutionMode(uint32_t* mode) = 0;                               // 63
};
