/*
 * The VESK target-access library as the system sees it: the nine entry functions exported by
 * VeskApiAccess_x64.dll, the function table of every service (slots in table order), the records
 * that pass through them, the event records and callback types, and the library error values.
 *
 * This is a wire format: every record has a fixed size and fixed offsets (checked below), every
 * table is a plain struct of function pointers, and the header is valid C as well as C++.
 * Slots the system never calls are typed `VESK_ReservedSlot`; they exist so that the slots after
 * them sit at their right index.
 */
#ifndef EXDIVESK_PLATFORM_VESK_VESKAPI_H
#define EXDIVESK_PLATFORM_VESK_VESKAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Basic types                                                                                 */

typedef uint8_t VESK_UINT8;
/* Fixed-width types keep the record offsets independent of the compiler's own int and long sizes. */
typedef uint16_t VESK_UINT16;
typedef uint32_t VESK_UINT32;
/* Signed, unlike the other integers here. It is used for the run status and for the counts of
   WriteMemory and WriteMsrs, so an unsigned count needs a conversion at those slots. */
typedef int32_t VESK_INT32;
typedef uint64_t VESK_UINT64;

/* Every entry function and every table slot answers one of these; 0 is success. */
typedef VESK_UINT32 VESK_ERROR;

/* The library's boolean for flag arguments (for example "enabled devices only"). */
#define VESK_FALSE 0u
/* Flag arguments such as enabledOnly are VESK_UINT32, four bytes wide, and not the one-byte bool
   of C++. */
#define VESK_TRUE 1u

/* The device id that stands for "no device" or "the whole platform". */
#define VESK_INVALID_DEVICE_ID 0xFFFFFFFFu

/* Receipt handle of an operation; 0 means "no receipt". */
typedef VESK_UINT64 VESK_RECEIPT;

/* ------------------------------------------------------------------------------------------ */
/* Library error values                                                                        */

#define VESK_SUCCESS 0x00000000u
/* The failure values below have the top bit set, but VESK_ERROR is unsigned: a test such as "error
   < 0" is never true. Compare with VESK_SUCCESS instead. */
#define VESK_E_INVALID_PARAMETER 0x80000001u
/* Some conditions have more than one value: invalid parameter has three, while invalid address,
   invalid device and register not supported have two each. Code that handles such a condition has
   to compare with all of its values. */
#define VESK_E_INVALID_PARAMETER_2 0x80000010u
#define VESK_E_INVALID_PARAMETER_3 0x80000011u
#define VESK_E_DISCONNECTED 0x80000007u
#define VESK_E_INVALID_DEVICE 0x80000009u
#define VESK_E_INVALID_ADDRESS 0x8000000Au
#define VESK_E_INVALID_ADDRESS_2 0x8000000Bu
#define VESK_E_INVALID_DEVICE_2 0x8000000Cu
#define VESK_E_LIBRARY_NOT_LOADABLE 0x8000000Eu
#define VESK_E_CONNECTION 0x80000013u
#define VESK_E_BREAKPOINT 0x80020000u
#define VESK_E_BREAKPOINT_NO_RESOURCE 0x80020001u
#define VESK_E_BREAKPOINT_SOFTWARE_REFUSED 0x80020002u
#define VESK_E_BREAKPOINT_UNKNOWN_ID 0x80020003u
#define VESK_E_BREAKPOINT_4 0x80020004u
/* Shares the upper half 0x8002 with the breakpoint errors, as the next value does. A test on the
   upper half alone would therefore take a size or register error for a breakpoint error. */
#define VESK_E_SIZE_NOT_SUPPORTED 0x80020005u
#define VESK_E_REGISTER_NOT_SUPPORTED_2 0x80020006u
#define VESK_E_TIMEOUT 0x80040009u
#define VESK_E_REGISTER_NOT_SUPPORTED 0x80090000u
#define VESK_E_DEVICE_RUNNING 0x800A0000u
#define VESK_E_INVALID_STATE 0x800A0001u
#define VESK_E_NOT_SUPPORTED 0x80160000u

/* ------------------------------------------------------------------------------------------ */
/* Service ids                                                                                 */

#define VESK_SERVICE_BITDATA 1u
/* The ids have gaps (3, 5 and 13, for example), so they cannot serve as indexes into a dense array
   of tables. Each id belongs to the Service_ struct of the matching name further down. */
#define VESK_SERVICE_BREAKPOINT 2u
#define VESK_SERVICE_DEVICE 4u
#define VESK_SERVICE_EVENT 6u
#define VESK_SERVICE_GENERAL 7u
#define VESK_SERVICE_MEMORY 8u
#define VESK_SERVICE_REGISTER 9u
#define VESK_SERVICE_RUNCONTROL 10u
#define VESK_SERVICE_BREAKPOINT_INFORMATION 11u
#define VESK_SERVICE_PLATFORMCONTROL 12u
#define VESK_SERVICE_OPERATIONRECEIPT 14u
#define VESK_SERVICE_INTERFACEPORT 17u
#define VESK_SERVICE_BREAK 22u
#define VESK_SERVICE_RUNCONTROLCONFIGURATION 29u
#define VESK_SERVICE_DMA 30u

/* ------------------------------------------------------------------------------------------ */
/* Records                                                                                     */

/* Version record (20 bytes); the caller sets size to 20 before the call. */
typedef struct VESK_Version {
  /* Five 4-byte fields make up the 20 bytes, so there is no padding and size is the value of
     sizeof for this record. */
  VESK_UINT32 size;
  VESK_UINT32 v1;
  VESK_UINT32 v2;
  VESK_UINT32 v3;
  VESK_UINT32 v4;
} VESK_Version;

/* Address types of the address record. */
#define VESK_ADDRESS_PHYSICAL 0u
#define VESK_ADDRESS_LINEAR 1u
/* The one type for which the segment field of the address record counts. The values jump from 1 to
   6, so a range check would let undefined types through. */
#define VESK_ADDRESS_TWO_FIELD_LOGICAL 6u

/* Address record (24 bytes). */
typedef struct VESK_Address {
  /* The fields add up to 24 bytes (4 + 2 + 2 + 8 + 4 + 4) without hidden padding: the two 16-bit
     fields bring offset to its 8-byte boundary, and reserved2 rounds the end up to a multiple of
     8. */
  VESK_UINT32 size;     /* 24 */
  VESK_UINT16 reserved; /* 0 */
  VESK_UINT16 segment;  /* two-field logical addresses only, else 0 */
  VESK_UINT64 offset;
  VESK_UINT32 type;      /* VESK_ADDRESS_* */
  VESK_UINT32 reserved2; /* 0 */
} VESK_Address;

/* Bit-data record (16 bytes). The caller sets size to 16 and zeroes the rest; the library owns
 * the contents after that. */
typedef struct VESK_BitData {
  /* A plain C struct with no destructor, so a record going out of scope releases nothing. The
     Destroy and DestroyManyBitData slots of Service_BitData are there for that. */
  VESK_UINT32 size; /* 16 */
  VESK_UINT32 magic;
  VESK_UINT64 object;
} VESK_BitData;

/* Breakpoint types (offset 0x0C), VESK_BP_HARDWARE added for a hardware breakpoint. */
#define VESK_BP_HARDWARE 0x8000u
/* Being 0, this is also what a zeroed record asks for. The hardware bit goes on top of a type: a
   hardware code breakpoint is 0x8000 + 1 = 0x8001, and a hardware write breakpoint is 0x8003. */
#define VESK_BP_CODE_SOFTWARE 0u
#define VESK_BP_CODE 1u
#define VESK_BP_DATA_READ 2u   /* access modes 1, 3, 4 */
#define VESK_BP_DATA_WRITE 3u  /* access mode 2 */
#define VESK_BP_DATA_ACCESS 4u /* access modes 5, 6, 7 */

/* Library breakpoint record (128 bytes). */
typedef struct VESK_Breakpoint {
  VESK_UINT32 size;             /* 0x00: 128 */
  VESK_UINT32 id;               /* 0x04: written by the library */
  VESK_UINT32 deviceId;         /* 0x08 */
  VESK_UINT32 type;             /* 0x0C: VESK_BP_* */
  /* Slot numbers start at 1, which leaves 0 free to mean that no hardware slot is taken. Subtract
     1 before using the number as an array index. */
  VESK_UINT32 hardwareSlot;     /* 0x10: written by the library, 1..4; 0 for software */
  /* The code is the base-2 logarithm of the size, so the byte count is 1 << code: code 3 gives 8
     bytes. */
  VESK_UINT32 dataSizeCode;     /* 0x14: 0, 1, 2, 3 for 1, 2, 4, 8 bytes */
  VESK_UINT64 dataAddress;      /* 0x18 */
  VESK_UINT32 one;              /* 0x20: 1 */
  /* 0x68 - 0x24 is 0x44, or 68 bytes. A byte array needs no alignment, so it starts right after
     the field at 0x20 and fills the record exactly up to the address. */
  VESK_UINT8 zero[0x68 - 0x24]; /* 0x24..0x67: zero */
  /* Starts at 0x68 and takes 24 bytes, which ends the record at 0x80, its full 128 bytes. */
  VESK_Address address;         /* 0x68: code address */
} VESK_Breakpoint;

/* Break-condition names: the caller's buffer of 64 names of 260 chars each. */
#define VESK_BREAK_CONDITION_NAME_SIZE 260u
/* The full buffer is 64 * 260 = 16640 bytes, which matters when it is placed on the stack. */
#define VESK_BREAK_CONDITION_MAX_NAMES 64u

/* Device property texts: the caller's buffer of 128 chars. */
#define VESK_DEVICE_PROPERTY_SIZE 128u

/* Implementation identifier: the caller's buffer of 32 chars. */
#define VESK_IMPLEMENTATION_ID_SIZE 32u

/* Node types of the device tree. */
#define VESK_NodeType_LogicalThread 3u
/* The node type numbers are neither consecutive nor in tree order, so compare them for equality
   only. */
#define VESK_NodeType_CoreGroup 11u
#define VESK_NodeType_InterfacePort 15u
#define VESK_NodeType_TargetDomain 1u

/* Break-condition hook states. */
#define VESK_HOOK_DISABLED 0u
#define VESK_HOOK_ENABLED 1u

/* Library run status of a thread. */
#define VESK_RUNSTATUS_RUNNING 0
/* These constants have no u suffix because GetRunStatus writes a VESK_INT32, which keeps the
   comparison signed on both sides. The two RUNNING values are 0 and 3 with the HALTED ones between
   them, so no single threshold separates running from halted. */
#define VESK_RUNSTATUS_HALTED 1
#define VESK_RUNSTATUS_HALTED_OTHER 2
#define VESK_RUNSTATUS_RUNNING_OTHER 3
#define VESK_RUNSTATUS_NOT_SUPPORTED 4

/* Step types of RunControl Step. */
#define VESK_STEP_INTO 1u
/* The step types start at 1, so a zeroed argument matches neither of them. */
#define VESK_STEP_OVER 2u

/* Output register of ReadCPUIDValue. */
typedef enum VESK_CPUID_OutputRegisters {
  /* The order is EAX, EBX, ECX, EDX, not the register numbering of x86 instructions, where ECX is
     1 and EBX is 3. ReadCPUIDValue takes the value as a VESK_UINT32, so the size the compiler
     picks for the enum does not affect the call. */
  VESK_CPUID_EAX = 0,
  VESK_CPUID_EBX = 1,
  VESK_CPUID_ECX = 2,
  VESK_CPUID_EDX = 3
} VESK_CPUID_OutputRegisters;

/* DMA configuration access method (68 bytes, opaque to the caller). */
#define VESK_DMA_CONFIG_SIZE 68u
typedef struct VESK_DmaConfigAccessMethod {
  /* As an array of bytes the record has alignment 1 and stays at exactly 68 bytes; an 8-byte
     member would round it up to 72. */
  VESK_UINT8 bytes[VESK_DMA_CONFIG_SIZE];
} VESK_DmaConfigAccessMethod;

/* ------------------------------------------------------------------------------------------ */
/* Event records (read-only to the subscriber; valid until the callback returns)               */

#define VESK_TargetEvent_Type_Power 1u
/* Numbers to compare whole, not flag bits: 96 is 32 + 64, so a mask test for Reset or Sleep would
   also match Bclk. */
#define VESK_TargetEvent_Type_Reset 32u
#define VESK_TargetEvent_Type_Sleep 64u
#define VESK_TargetEvent_Type_Bclk 96u

typedef struct VESK_TargetEvent {
  /* The record holds pointers to its state text and its device ids. Copying the struct copies only
     the pointers, so a subscriber that keeps an event past the callback has to copy what they
     point to as well. */
  VESK_UINT32 header;       /* 0 */
  VESK_UINT32 type;         /* 4 */
  const char* currentState; /* 8: "On"/"Off", "Started"/"Ended" */
  VESK_UINT32 debugportId;  /* 16 */
  /* Spells out the gap that brings the next pointer to offset 24, an 8-byte boundary. */
  VESK_UINT32 pad;          /* 20 */
  const VESK_UINT32* dids;  /* 24 */
  /* The number of entries behind dids, in ids and not in bytes. */
  VESK_UINT32 numDids;      /* 32 */
  VESK_UINT32 pad2;         /* 36 */
} VESK_TargetEvent;

typedef struct VESK_MessageEvent {
  /* Eight bytes here, where the other event records have a 4-byte header followed by another
     4-byte field. There is no type field in this record. */
  VESK_UINT64 header; /* 0 */
  const char* text;   /* 8 */
} VESK_MessageEvent;

/* Not flag bits either: 33 is 32 + 1, so a mask test for BreakpointHit or Break would also match
   Halt. */
#define VESK_RunControlEvent_Type_Break 1u
#define VESK_RunControlEvent_Type_BreakpointHit 32u
#define VESK_RunControlEvent_Type_Halt 33u
#define VESK_RunControlEvent_Type_Go 65u

typedef struct VESK_RunControlEvent {
  VESK_UINT32 header;       /* 0 */
  /* As this may name a core group, a handler that looks threads up by id needs a path for groups
     too, for example through GetDeviceIdsInCoreGroup. */
  VESK_UINT32 did;          /* 4: a thread or a core group */
  /* Has to stay, although nothing is read from it: it keeps type at offset 16 and the four text
     pointers at 24 to 48. */
  VESK_UINT64 unused;       /* 8 */
  VESK_UINT32 type;         /* 16 */
  VESK_UINT32 breakpointId; /* 20 */
  const char* breakName;    /* 24 */
  const char* breakType;    /* 32 */
  const char* breakSubtype; /* 40 */
  const char* details;      /* 48 */
} VESK_RunControlEvent;

/* Type numbers have a meaning only together with their record: 1 is Enabled here, Power in a
   target event, Break in a run-control event and Started in a reconfiguration event. */
#define VESK_BreakStateChangeEvent_Type_Enabled 1u
#define VESK_BreakStateChangeEvent_Type_Disabled 2u
#define VESK_BreakStateChangeEvent_Type_Established 3u
#define VESK_BreakStateChangeEvent_Type_Removed 4u

typedef struct VESK_BreakStateChangeEvent {
  VESK_UINT32 header;            /* 0 */
  VESK_UINT32 type;              /* 4 */
  const char* breakName;         /* 8 */
  const char* currentBreakState; /* 16 */
} VESK_BreakStateChangeEvent;

#define VESK_ReconfigurationEvent_Type_Started 1u
#define VESK_ReconfigurationEvent_Type_Completed 2u

typedef struct VESK_ReconfigurationEvent {
  /* Three 4-byte fields and no pointers, so unlike the other event records a plain copy of this
     one is complete. */
  VESK_UINT32 header;             /* 0 */
  VESK_UINT32 type;               /* 4 */
  VESK_UINT32 devicesHaveChanged; /* 8 */
} VESK_ReconfigurationEvent;

/* Callbacks are plain function pointers, so context travels through user, which is 64 bits wide
   and can carry a pointer converted to an integer. They return nothing, so a handler cannot report
   a failure to the library this way. */
typedef void (*VESK_TargetEventCallback)(const VESK_TargetEvent* event, VESK_UINT64 user);
typedef void (*VESK_MessageEventCallback)(const VESK_MessageEvent* event, VESK_UINT64 user);
typedef void (*VESK_RunControlEventCallback)(const VESK_RunControlEvent* event, VESK_UINT64 user);
typedef void (*VESK_BreakStateChangeEventCallback)(const VESK_BreakStateChangeEvent* event,
                                                   VESK_UINT64 user);
typedef void (*VESK_ReconfigurationEventCallback)(const VESK_ReconfigurationEvent* event,
                                                  VESK_UINT64 user);

/* ------------------------------------------------------------------------------------------ */
/* Service tables, slots in table order                                                        */

/* A slot the system never calls. */
typedef VESK_ERROR (*VESK_ReservedSlot)(void);

typedef struct Service_BitData {
  /* Each reserved slot takes one pointer, 8 bytes. Without this one, a call to InitBitDataArray
     would go through slot 0 instead of slot 1, and the compiler would not object. */
  VESK_ReservedSlot reserved0;
  VESK_ERROR(*InitBitDataArray)
  (VESK_BitData* bitData, VESK_UINT32 numBitData, VESK_UINT32 size); /* 1 */
  /* The initial value is limited to 64 bits by its type; wider data has to go through
     CreateFromRawBits. There the width is given in bits and the array length separately: 128 bits
     occupy 16 byte values. */
  VESK_ERROR(*Create)
  (VESK_BitData* bitData, VESK_UINT32 bitSize, VESK_UINT64 initialValue); /* 2 */
  VESK_ERROR(*CreateFromRawBits)
  (VESK_BitData* bitData, VESK_UINT32 bitSize, const VESK_UINT8* values,
   VESK_UINT32 numValues); /* 3 */
  VESK_ReservedSlot reserved4;
  VESK_ReservedSlot reserved5;
  VESK_ERROR (*Destroy)(VESK_BitData* bitData);                                /* 6 */
  VESK_ERROR (*DestroyManyBitData)(VESK_BitData* items, VESK_UINT32 numItems); /* 7 */
} Service_BitData;

typedef struct Service_Breakpoint {
  /* The record is not const because the library writes the id and the hardware slot into it. That
     id is what RemoveBreakpointById and GetBreakpointInformation take later. */
  VESK_ERROR (*CreateBreakpoint)(VESK_Breakpoint* bp); /* 0 */
  VESK_ReservedSlot reserved1;
  VESK_ReservedSlot reserved2;
  VESK_ERROR (*RemoveBreakpointById)(VESK_UINT32 breakpointId); /* 3 */
} Service_Breakpoint;

typedef struct Service_Device {
  /* The id lists come in pairs of calls: the first gives the count, the caller provides an array
     of that size, and the second fills it. The second takes count by value, so it has no way to
     report a different number. */
  VESK_ERROR (*GetNumTargetDomainDeviceIds)(VESK_UINT32* count);               /* 0 */
  VESK_ERROR (*GetTargetDomainDeviceIds)(VESK_UINT32 count, VESK_UINT32* ids); /* 1 */
  /* Takes an array of node types, so one call can ask for several. The descendant slots 8 and 9
     take a single type by value and add the enabledOnly flag. */
  VESK_ERROR(*GetNumDeviceIdsOfTypes)
  (VESK_UINT32 parent, VESK_UINT32 numTypes, const VESK_UINT32* types, VESK_UINT32* count); /* 2 */
  VESK_ERROR(*GetDeviceIdsOfTypes)
  (VESK_UINT32 parent, VESK_UINT32 numTypes, const VESK_UINT32* types, VESK_UINT32 count,
   VESK_UINT32* ids); /* 3 */
  VESK_ReservedSlot reserved4;
  VESK_ReservedSlot reserved5;
  VESK_ReservedSlot reserved6;
  VESK_ReservedSlot reserved7;
  /* Slots 4 to 7 before it put this one at byte offset 64. */
  VESK_ERROR(*GetNumDescendantIdsForType)
  (VESK_UINT32 parent, VESK_UINT32 nodeType, VESK_UINT32 enabledOnly, VESK_UINT32* count); /* 8 */
  VESK_ERROR(*GetDescendantIdsForType)
  (VESK_UINT32 parent, VESK_UINT32 nodeType, VESK_UINT32 enabledOnly, VESK_UINT32 count,
   VESK_UINT32* ids); /* 9 */
  VESK_ReservedSlot reserved10;
  VESK_ERROR (*GetNodeType)(VESK_UINT32 deviceId, VESK_UINT32* nodeType); /* 11 */
  VESK_ReservedSlot reserved12;
  VESK_ReservedSlot reserved13;
  VESK_ReservedSlot reserved14;
  VESK_ReservedSlot reserved15;
  VESK_ReservedSlot reserved16;
  /* buffer: VESK_DEVICE_PROPERTY_SIZE chars */
  VESK_ERROR (*GetDeviceProperty)(VESK_UINT32 deviceId, const char* name, char* buffer); /* 17 */
  VESK_ReservedSlot reserved18;
  VESK_ReservedSlot reserved19;
  VESK_ReservedSlot reserved20;
  VESK_ReservedSlot reserved21;
  VESK_ReservedSlot reserved22;
  VESK_ReservedSlot reserved23;
  /* The same count-then-fill pair as above, but the first argument must be a core group id.
     GetCoreGroupIdForDevice goes the other way, from a device to its group. */
  VESK_ERROR(*GetNumDeviceIdsInCoreGroup)
  (VESK_UINT32 coreGroupId, VESK_UINT32 nodeType, VESK_UINT32 enabledOnly,
   VESK_UINT32* count); /* 24 */
  VESK_ERROR(*GetDeviceIdsInCoreGroup)
  (VESK_UINT32 coreGroupId, VESK_UINT32 nodeType, VESK_UINT32 enabledOnly, VESK_UINT32 count,
   VESK_UINT32* ids);                                                                    /* 25 */
  VESK_ERROR (*GetCoreGroupIdForDevice)(VESK_UINT32 deviceId, VESK_UINT32* coreGroupId); /* 26 */
} Service_Device;

typedef struct Service_Event {
  VESK_ERROR (*SubscribeTargetEvents)(VESK_TargetEventCallback callback, VESK_UINT64 user); /* 0 */
  /* Only the callback identifies the subscription here. If one function were subscribed twice with
     different user values, this call could not say which of the two is meant. */
  VESK_ERROR (*UnsubscribeTargetEvents)(VESK_TargetEventCallback callback);                 /* 1 */
  VESK_ERROR(*SubscribeMessageEvents)
  (VESK_MessageEventCallback callback, VESK_UINT64 user);                     /* 2 */
  VESK_ERROR (*UnsubscribeMessageEvents)(VESK_MessageEventCallback callback); /* 3 */
  VESK_ERROR(*SubscribeRunControlEvents)
  (VESK_RunControlEventCallback callback, VESK_UINT64 user);                        /* 4 */
  VESK_ERROR (*UnsubscribeRunControlEvents)(VESK_RunControlEventCallback callback); /* 5 */
  VESK_ERROR(*SubscribeBreakStateChangeEvents)
  (VESK_BreakStateChangeEventCallback callback, VESK_UINT64 user); /* 6 */
  VESK_ERROR(*UnsubscribeBreakStateChangeEvents)
  (VESK_BreakStateChangeEventCallback callback); /* 7 */
  VESK_ERROR(*SubscribeReconfigurationEvents)
  (VESK_ReconfigurationEventCallback callback, VESK_UINT64 user); /* 8 */
  VESK_ERROR(*UnsubscribeReconfigurationEvents)
  (VESK_ReconfigurationEventCallback callback); /* 9 */
} Service_Event;

typedef struct Service_General {
  VESK_ERROR (*GetImplementationVersion)(VESK_Version* version); /* 0 */
  /* identifier: the caller's buffer of VESK_IMPLEMENTATION_ID_SIZE chars */
  VESK_ERROR (*GetImplementationIdentifier)(char* identifier);               /* 1 */
  /* The handle from this slot goes to MapSharedMemory for a pointer the caller can use and,
     unmapped, to the DMA slots, which take handle and offset and not the window. FreeSharedMemory
     takes the handle as well, so it must be kept as long as the window is in use. */
  VESK_ERROR (*AllocateSharedMemory)(VESK_UINT32 size, VESK_UINT64* handle); /* 2 */
  VESK_ERROR (*MapSharedMemory)(VESK_UINT64 handle, VESK_UINT8** window);    /* 3 */
  VESK_ERROR (*FreeSharedMemory)(VESK_UINT64 handle);                        /* 4 */
} Service_General;

typedef struct Service_Memory {
  /* Has no argument for the data: what comes back is a receipt, and the bytes are fetched from it
     with the Service_OperationReceipt getters. The IO, MSR, register and CPUID reads work the same
     way. */
  VESK_ERROR(*ReadMemory)
  (VESK_UINT32 did, const VESK_Address* address, VESK_UINT32 byteCount,
   VESK_RECEIPT* receipt); /* 0 */
  VESK_ERROR(*WriteMemory)
  (VESK_UINT32 did, const VESK_Address* address, VESK_INT32 byteCount, const VESK_BitData* bitData,
   VESK_RECEIPT* receipt); /* 1 */
  VESK_ERROR(*ReadIO)
  (VESK_UINT32 did, VESK_UINT32 port, VESK_UINT32 portByteSize, VESK_RECEIPT* receipt); /* 2 */
  /* The value is a VESK_UINT32 and not a bit-data record, so one port write carries at most 4
     bytes. */
  VESK_ERROR(*WriteIO)
  (VESK_UINT32 did, VESK_UINT32 port, VESK_UINT32 portByteSize, VESK_UINT32 value,
   VESK_RECEIPT* receipt); /* 3 */
  VESK_ReservedSlot reserved4;
  VESK_ReservedSlot reserved5;
  VESK_ReservedSlot reserved6;
  VESK_ReservedSlot reserved7;
  /* Takes no receipt; the converted address is written straight to out. destType is one of the
     VESK_ADDRESS_ values. */
  VESK_ERROR(*ConvertAddress)
  (VESK_UINT32 did, const VESK_Address* in, VESK_UINT32 destType, VESK_Address* out); /* 8 */
  VESK_ReservedSlot reserved9;
  VESK_ReservedSlot reserved10;
  VESK_ReservedSlot reserved11;
  /* The length is given as count times element size: 4 elements of 8 bytes cover 32 bytes, for
     which ReadMemory would be given 32. */
  VESK_ERROR(*ReadMemoryWithAccessWidth)
  (VESK_UINT32 did, const VESK_Address* address, VESK_UINT32 elementCount, VESK_UINT32 elementSize,
   VESK_RECEIPT* receipt); /* 12 */
} Service_Memory;

typedef struct Service_Register {
  VESK_ERROR (*ReadMsr)(VESK_UINT32 did, VESK_UINT32 msr, VESK_RECEIPT* receipt); /* 0 */
  VESK_ERROR(*WriteMsr)
  (VESK_UINT32 did, VESK_UINT32 msr, const VESK_BitData* value, VESK_RECEIPT* receipt); /* 1 */
  /* msrs and tokens run in parallel, both with count entries, so the array for the receipts must
     be as long as the list of registers. The receipts can be handed to DestroyMany together. */
  VESK_ERROR(*ReadMsrs)
  (VESK_UINT32 did, const VESK_UINT32* msrs, VESK_RECEIPT* tokens, VESK_UINT32 count); /* 2 */
  VESK_ERROR(*WriteMsrs)
  (VESK_UINT32 did, const VESK_UINT32* msrs, const VESK_BitData* values, VESK_RECEIPT* tokens,
   VESK_INT32 count);                                                                   /* 3 */
  VESK_ERROR (*ReadRegister)(VESK_UINT32 did, const char* name, VESK_RECEIPT* receipt); /* 4 */
  VESK_ERROR(*WriteRegister)
  (VESK_UINT32 did, const char* name, const VESK_BitData* value, VESK_RECEIPT* receipt); /* 5 */
  /* Parallel arrays as in ReadMsrs, with register names in place of numbers. */
  VESK_ERROR(*ReadRegisters)
  (VESK_UINT32 did, const char* const* names, VESK_RECEIPT* tokens, VESK_UINT32 count); /* 6 */
  VESK_ReservedSlot reserved7;
  VESK_ERROR(*ReadCPUIDValue)
  (VESK_UINT32 did, VESK_UINT32 inputEax, VESK_UINT32 inputEcx, VESK_UINT32 whichRegister,
   VESK_RECEIPT* receipt); /* 8 */
} Service_Register;

typedef struct Service_RunControl {
  VESK_ERROR (*Halt)(VESK_UINT32 did, VESK_RECEIPT* receipt); /* 0 */
  VESK_ERROR (*Go)(VESK_UINT32 did, VESK_RECEIPT* receipt);   /* 1 */
  VESK_ReservedSlot reserved2;
  VESK_ReservedSlot reserved3;
  /* Answers directly with a VESK_RUNSTATUS_ value and leaves no receipt to destroy, unlike Halt,
     Go and Step. */
  VESK_ERROR (*GetRunStatus)(VESK_UINT32 did, VESK_INT32* status); /* 4 */
  VESK_ReservedSlot reserved5;
  VESK_ReservedSlot reserved6;
  VESK_ERROR(*Step)
  (VESK_UINT32 did, VESK_UINT32 stepType, VESK_UINT32 repeat, VESK_RECEIPT* receipt); /* 7 */
  /* Takes the id of a target domain, not of a thread. Both are VESK_UINT32, so the compiler does
     not notice a mix-up. */
  VESK_ERROR (*HaltAllInDomain)(VESK_UINT32 domainId, VESK_RECEIPT* receipt);         /* 8 */
  VESK_ERROR (*GoAllInDomain)(VESK_UINT32 domainId, VESK_RECEIPT* receipt);           /* 9 */
} Service_RunControl;

typedef struct Service_BreakpointInformation {
  VESK_ReservedSlot reserved0;
  VESK_ReservedSlot reserved1;
  VESK_ERROR (*GetBreakpointInformation)(VESK_UINT32 breakpointId, VESK_Breakpoint* bp); /* 2 */
} Service_BreakpointInformation;

typedef struct Service_PlatformControl {
  VESK_ERROR (*PowerCycleTarget)(VESK_UINT32 did, VESK_RECEIPT* receipt); /* 0 */
  /* Keeps ResetTarget at slot 2. Its signature equals that of PowerCycleTarget, so only the
     position in the table tells a reset from a power cycle. */
  VESK_ReservedSlot reserved1;
  VESK_ERROR (*ResetTarget)(VESK_UINT32 did, VESK_RECEIPT* receipt); /* 2 */
} Service_PlatformControl;

typedef struct Service_OperationReceipt {
  VESK_ReservedSlot reserved0;
  /* Destroy takes one receipt by value, and DestroyMany takes an array with its length. A receipt
     is a plain number, so nothing frees it when the variable goes out of scope. */
  VESK_ERROR (*Destroy)(VESK_RECEIPT receipt);                                  /* 1 */
  VESK_ERROR (*DestroyMany)(const VESK_RECEIPT* tokens, VESK_UINT32 numTokens); /* 2 */
  VESK_ERROR (*Flush)(VESK_RECEIPT receipt);                                    /* 3 */
  VESK_ReservedSlot reserved4;
  VESK_ReservedSlot reserved5;
  VESK_ReservedSlot reserved6;
  VESK_ReservedSlot reserved7;
  /* The four getters go from the widest to the narrowest type in slots 8 to 11, and each writes
     exactly the width in its name. */
  VESK_ERROR (*GetValueAsUInt64)(VESK_RECEIPT receipt, VESK_UINT64* value); /* 8 */
  VESK_ERROR (*GetValueAsUInt32)(VESK_RECEIPT receipt, VESK_UINT32* value); /* 9 */
  VESK_ERROR (*GetValueAsUInt16)(VESK_RECEIPT receipt, VESK_UINT16* value); /* 10 */
  VESK_ERROR (*GetValueAsUInt8)(VESK_RECEIPT receipt, VESK_UINT8* value);   /* 11 */
  /* maxByteCount is the room in the caller's buffer and byteCount comes back from the library, so
     the two may differ. */
  VESK_ERROR(*GetValueAsRawBytes)
  (VESK_RECEIPT receipt, VESK_UINT8* bytes, VESK_UINT32 maxByteCount,
   VESK_UINT32* byteCount); /* 12 */
} Service_OperationReceipt;

/* Created by the system and never called. */
typedef struct Service_InterfacePort {
  VESK_ReservedSlot reserved0;
  VESK_ReservedSlot reserved1;
  VESK_ReservedSlot reserved2;
  VESK_ReservedSlot reserved3;
} Service_InterfacePort;

typedef struct Service_Break {
  VESK_ReservedSlot reserved0;
  /* breakNames points to rows of 260 chars, and numBreakNames counts rows, not bytes: the name at
     index 3 starts at byte 780. No argument reports how many rows were filled. */
  VESK_ERROR(*GetBreakConditions)
  (VESK_UINT32 targetDomain, VESK_UINT32 numBreakNames,
   char (*breakNames)[VESK_BREAK_CONDITION_NAME_SIZE]); /* 1 */
  VESK_ERROR(*GetBreakCondition)
  (VESK_UINT32 targetDomain, const char* breakName, VESK_UINT32* hookState); /* 2 */
  /* Takes the state by value, where GetBreakCondition returns it through a pointer. The state is
     VESK_HOOK_DISABLED or VESK_HOOK_ENABLED. */
  VESK_ERROR(*SetBreakCondition)
  (VESK_UINT32 deviceId, const char* breakName, VESK_UINT32 hookState); /* 3 */
} Service_Break;

typedef struct Service_RunControlConfiguration {
  /* The step mode is kept per core group and not per thread; GetCoreGroupIdForDevice gives the
     group of a device. */
  VESK_ERROR (*GetStepMode)(VESK_UINT32 coreGroupId, VESK_UINT32* stepMode); /* 0 */
  VESK_ERROR (*SetStepMode)(VESK_UINT32 coreGroupId, VESK_UINT32 stepMode);  /* 1 */
} Service_RunControlConfiguration;

typedef struct Service_Dma {
  VESK_ERROR (*GetDmaCapability)(VESK_UINT32 did, VESK_UINT32* capability); /* 0 */
  VESK_ReservedSlot reserved1;
  /* Fills the configuration record that the two transfer slots and EndTransfer take as const, so
     it is called before the first transfer. */
  VESK_ERROR(*GetDefaultConfigurationAccessMethod)
  (VESK_UINT32 did, VESK_DmaConfigAccessMethod* config); /* 2 */
  VESK_ReservedSlot reserved3;
  VESK_ReservedSlot reserved4;
  VESK_ERROR(*ReadToSharedMemory)
  (VESK_UINT32 did, const VESK_DmaConfigAccessMethod* config, const VESK_Address* address,
   VESK_UINT32 bytes, VESK_UINT32 sharedMemoryOffset, VESK_UINT64 sharedMemory,
   VESK_UINT32* bytesMoved); /* 5 */
  /* Has the same argument types as ReadToSharedMemory, so the slot alone decides the direction.
     Exchanging slots 5 and 6 would still compile and would write to the target where a read was
     wanted. */
  VESK_ERROR(*WriteFromSharedMemory)
  (VESK_UINT32 did, const VESK_DmaConfigAccessMethod* config, const VESK_Address* address,
   VESK_UINT32 bytes, VESK_UINT32 sharedMemoryOffset, VESK_UINT64 sharedMemory,
   VESK_UINT32* bytesMoved); /* 6 */
  VESK_ReservedSlot reserved7;
  VESK_ReservedSlot reserved8;
  /* called after a failed transfer step */
  VESK_ERROR(*EndTransfer)
  (VESK_UINT32 did, const VESK_DmaConfigAccessMethod* config, VESK_UINT32 reserved); /* 9 */
} Service_Dma;

/* ------------------------------------------------------------------------------------------ */
/* Entry functions of VeskApiAccess_x64.dll                                                    */

/* Defined by whoever builds the library; empty for importers. */
#ifndef VESK_ENTRY_API
#define VESK_ENTRY_API
#endif

/* Hands out the table as an untyped pointer, which the caller casts to the Service_ struct for
   that id. The compiler cannot check the pair, so a wrong struct means calls through wrong slots. */
VESK_ENTRY_API VESK_ERROR VESK_GetService(VESK_UINT32 serviceId, void** table);
VESK_ENTRY_API VESK_ERROR VESK_Connect(const void* reserved, VESK_UINT64 arg1, VESK_UINT64 arg2,
                                       VESK_UINT64 arg3);
VESK_ENTRY_API VESK_ERROR VESK_ConnectSingleton(const char* clientName, VESK_UINT32 reserved);
VESK_ENTRY_API VESK_ERROR VESK_Disconnect(void);
VESK_ENTRY_API VESK_ERROR VESK_GetAPIVersion(VESK_Version* interfaceVersion,
                                             VESK_UINT32* headerVersion);
VESK_ENTRY_API VESK_ERROR VESK_GetConnectionStatus(VESK_UINT32* status);
/* The one entry function that returns text and not a VESK_ERROR, so its result cannot go through a
   common error check. */
VESK_ENTRY_API const char* VESK_GetLastErrorMessage(VESK_ERROR error);
VESK_ENTRY_API VESK_ERROR VESK_FinishInitialization(void);
/* The C linkage of this block keeps the exported names unmangled, so the spellings here, including
   the different prefix of this one, must match the names in the DLL. The path is a char string,
   not a wide one. */
VESK_ENTRY_API VESK_ERROR VeskApiAccess_SetVeskApiImplementationPath(const char* path);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------------------------------ */
/* Layout checks                                                                               */

#ifdef __cplusplus
#define VESK_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
/* C spells the check _Static_assert as a keyword, while static_assert is the keyword in C++. */
#define VESK_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

/* The event records and the tables contain pointers, so their offsets hold only with 8-byte ones.
   With 4-byte pointers debugportId of the target event would move from 16 to 12. */
VESK_STATIC_ASSERT(sizeof(void*) == 8, "the library interface is 64-bit only");

VESK_STATIC_ASSERT(sizeof(VESK_Version) == 20, "version record");
VESK_STATIC_ASSERT(offsetof(VESK_Version, v4) == 16, "version record");

VESK_STATIC_ASSERT(sizeof(VESK_Address) == 24, "address record");
VESK_STATIC_ASSERT(offsetof(VESK_Address, reserved) == 4, "address record");
VESK_STATIC_ASSERT(offsetof(VESK_Address, segment) == 6, "address record");
VESK_STATIC_ASSERT(offsetof(VESK_Address, offset) == 8, "address record");
VESK_STATIC_ASSERT(offsetof(VESK_Address, type) == 16, "address record");
VESK_STATIC_ASSERT(offsetof(VESK_Address, reserved2) == 20, "address record");

/* The size is enough here: 4 + 4 + 8 is already 16, so there is no room for padding that could
   move a field. */
VESK_STATIC_ASSERT(sizeof(VESK_BitData) == 16, "bit-data record");

VESK_STATIC_ASSERT(sizeof(VESK_Breakpoint) == 128, "breakpoint record");
VESK_STATIC_ASSERT(offsetof(VESK_Breakpoint, id) == 0x04, "breakpoint record");
VESK_STATIC_ASSERT(offsetof(VESK_Breakpoint, deviceId) == 0x08, "breakpoint record");
VESK_STATIC_ASSERT(offsetof(VESK_Breakpoint, type) == 0x0C, "breakpoint record");
VESK_STATIC_ASSERT(offsetof(VESK_Breakpoint, hardwareSlot) == 0x10, "breakpoint record");
VESK_STATIC_ASSERT(offsetof(VESK_Breakpoint, dataSizeCode) == 0x14, "breakpoint record");
VESK_STATIC_ASSERT(offsetof(VESK_Breakpoint, dataAddress) == 0x18, "breakpoint record");
VESK_STATIC_ASSERT(offsetof(VESK_Breakpoint, one) == 0x20, "breakpoint record");
VESK_STATIC_ASSERT(offsetof(VESK_Breakpoint, zero) == 0x24, "breakpoint record");
VESK_STATIC_ASSERT(offsetof(VESK_Breakpoint, address) == 0x68, "breakpoint record");

VESK_STATIC_ASSERT(sizeof(VESK_DmaConfigAccessMethod) == 68, "DMA configuration record");

/* For the event records only offsets are checked, not sizes, since a subscriber receives them by
   pointer and does not allocate them. */
VESK_STATIC_ASSERT(offsetof(VESK_TargetEvent, type) == 4, "target event");
VESK_STATIC_ASSERT(offsetof(VESK_TargetEvent, currentState) == 8, "target event");
VESK_STATIC_ASSERT(offsetof(VESK_TargetEvent, debugportId) == 16, "target event");
VESK_STATIC_ASSERT(offsetof(VESK_TargetEvent, dids) == 24, "target event");
VESK_STATIC_ASSERT(offsetof(VESK_TargetEvent, numDids) == 32, "target event");

VESK_STATIC_ASSERT(offsetof(VESK_MessageEvent, text) == 8, "message event");

VESK_STATIC_ASSERT(offsetof(VESK_RunControlEvent, did) == 4, "run-control event");
VESK_STATIC_ASSERT(offsetof(VESK_RunControlEvent, unused) == 8, "run-control event");
VESK_STATIC_ASSERT(offsetof(VESK_RunControlEvent, type) == 16, "run-control event");
VESK_STATIC_ASSERT(offsetof(VESK_RunControlEvent, breakpointId) == 20, "run-control event");
VESK_STATIC_ASSERT(offsetof(VESK_RunControlEvent, breakName) == 24, "run-control event");
VESK_STATIC_ASSERT(offsetof(VESK_RunControlEvent, breakType) == 32, "run-control event");
VESK_STATIC_ASSERT(offsetof(VESK_RunControlEvent, breakSubtype) == 40, "run-control event");
VESK_STATIC_ASSERT(offsetof(VESK_RunControlEvent, details) == 48, "run-control event");

VESK_STATIC_ASSERT(offsetof(VESK_BreakStateChangeEvent, type) == 4, "break-state event");
VESK_STATIC_ASSERT(offsetof(VESK_BreakStateChangeEvent, breakName) == 8, "break-state event");
VESK_STATIC_ASSERT(offsetof(VESK_BreakStateChangeEvent, currentBreakState) == 16,
                   "break-state event");

VESK_STATIC_ASSERT(offsetof(VESK_ReconfigurationEvent, type) == 4, "reconfiguration event");
VESK_STATIC_ASSERT(offsetof(VESK_ReconfigurationEvent, devicesHaveChanged) == 8,
                   "reconfiguration event");

/* Slot positions of the tables (each slot one pointer). */
#define VESK_SLOT(table, field) (offsetof(table, field) / sizeof(void*))
/* The size catches a slot added or dropped, and the named slots below catch two such changes that
   cancel out. The order of the remaining slots rests on the index comments in the structs, so keep
   those in step when editing. */
VESK_STATIC_ASSERT(sizeof(Service_BitData) == 8 * sizeof(void*), "BitData table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_BitData, DestroyManyBitData) == 7, "BitData table");
VESK_STATIC_ASSERT(sizeof(Service_Breakpoint) == 4 * sizeof(void*), "Breakpoint table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_Breakpoint, RemoveBreakpointById) == 3, "Breakpoint table");
/* The last index is 26, so the table has 27 slots. */
VESK_STATIC_ASSERT(sizeof(Service_Device) == 27 * sizeof(void*), "Device table");
/* The slots checked here are those right after a run of reserved ones (8, 11, 17 and 24) and the
   last one, where a miscounted run would show. */
VESK_STATIC_ASSERT(VESK_SLOT(Service_Device, GetNumDescendantIdsForType) == 8, "Device table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_Device, GetNodeType) == 11, "Device table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_Device, GetDeviceProperty) == 17, "Device table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_Device, GetNumDeviceIdsInCoreGroup) == 24, "Device table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_Device, GetCoreGroupIdForDevice) == 26, "Device table");
VESK_STATIC_ASSERT(sizeof(Service_Event) == 10 * sizeof(void*), "Event table");
VESK_STATIC_ASSERT(sizeof(Service_General) == 5 * sizeof(void*), "General table");
VESK_STATIC_ASSERT(sizeof(Service_Memory) == 13 * sizeof(void*), "Memory table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_Memory, ConvertAddress) == 8, "Memory table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_Memory, ReadMemoryWithAccessWidth) == 12, "Memory table");
VESK_STATIC_ASSERT(sizeof(Service_Register) == 9 * sizeof(void*), "Register table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_Register, ReadCPUIDValue) == 8, "Register table");
VESK_STATIC_ASSERT(sizeof(Service_RunControl) == 10 * sizeof(void*), "RunControl table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_RunControl, GetRunStatus) == 4, "RunControl table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_RunControl, Step) == 7, "RunControl table");
VESK_STATIC_ASSERT(sizeof(Service_BreakpointInformation) == 3 * sizeof(void*),
                   "breakpoint information table");
VESK_STATIC_ASSERT(sizeof(Service_PlatformControl) == 3 * sizeof(void*), "PlatformControl table");
VESK_STATIC_ASSERT(sizeof(Service_OperationReceipt) == 13 * sizeof(void*),
                   "OperationReceipt table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_OperationReceipt, GetValueAsUInt64) == 8,
                   "OperationReceipt table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_OperationReceipt, GetValueAsRawBytes) == 12,
                   "OperationReceipt table");
VESK_STATIC_ASSERT(sizeof(Service_Break) == 4 * sizeof(void*), "Break table");
VESK_STATIC_ASSERT(sizeof(Service_RunControlConfiguration) == 2 * sizeof(void*),
                   "RunControlConfiguration table");
VESK_STATIC_ASSERT(sizeof(Service_Dma) == 10 * sizeof(void*), "Dma table");
VESK_STATIC_ASSERT(VESK_SLOT(Service_Dma, ReadToSharedMemory) == 5, "Dma table");
/* The last slot of a ten-slot table: index 9 after the two reserved slots 7 and 8. */
VESK_STATIC_ASSERT(VESK_SLOT(Service_Dma, EndTransfer) == 9, "Dma table");

#undef VESK_SLOT
#undef VESK_STATIC_ASSERT

#endif /* EXDIVESK_PLATFORM_VESK_VESKAPI_H */
