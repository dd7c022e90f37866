/*
 * Test control of the simulated VESK library (VeskApiAccess_x64, built from sim/). Only tests,
 * benchmarks and the demo use it; the product never includes it.
 *
 * Everything that crosses the library boundary is plain C: fixed-width numbers, NUL-terminated
 * texts (copied by the simulator before the call returns), plain records and function pointers.
 * No exception leaves the library.
 *
 * Values the interface leaves open and that the simulator fixes:
 *   - receipt handles start at 0x1000 and count up; library breakpoint ids start at 0x100; both
 *     keep counting across VeskSim_Reset, so a stale id never reaches a new object;
 *   - the bit-data record holds {16, 0x42444154 ("BDAT" magic), object id}; id 0 is "empty";
 *   - the DMA configuration record is filled with the byte pattern 0xD0 + (index % 16);
 *   - unused table slots record the call and answer VESK_E_NOT_SUPPORTED;
 *   - while the library is disconnected every table slot answers VESK_E_DISCONNECTED;
 *   - errors: an unknown device VESK_E_INVALID_DEVICE; a running thread VESK_E_DEVICE_RUNNING;
 *     a thread during a reset (or the platform powered off) VESK_E_INVALID_STATE; unmapped or
 *     not-present memory VESK_E_INVALID_ADDRESS; an unknown register, MSR (or its token)
 *     VESK_E_REGISTER_NOT_SUPPORTED; an access width other than 1, 2, 4, 8
 *     VESK_E_SIZE_NOT_SUPPORTED; a fifth hardware breakpoint on a thread
 *     VESK_E_BREAKPOINT_NO_RESOURCE; a software breakpoint on unmapped code (or refused)
 *     VESK_E_BREAKPOINT_SOFTWARE_REFUSED; removing an unknown breakpoint
 *     VESK_E_BREAKPOINT_UNKNOWN_ID; unknown receipts, bit data, windows, properties, break
 *     conditions and bad arguments VESK_E_INVALID_PARAMETER; a failure of the simulator itself
 *     (out of memory) 0x80000002;
 *   - memory reads above 256 MiB and shared-memory windows above 256 MiB are refused.
 */
#ifndef EXDIVESK_SIM_VESKSIMCONTROL_H
#define EXDIVESK_SIM_VESKSIMCONTROL_H

#include "platform/vesk/VeskApi.h"

#if defined(VESK_SIM_BUILDING)
#if defined(_WIN32)
#define VESK_SIM_API __declspec(dllexport)
#else
#define VESK_SIM_API __attribute__((visibility("default")))
#endif
#else
#define VESK_SIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Call sites: an entry function is (VESKSIM_ENTRY, VESKSIM_ENTRY_*), a table slot is
 * (service id, slot). VESKSIM_ANY matches every service or every slot in a rule. */

#define VESKSIM_ANY 0xFFFFFFFFu
#define VESKSIM_ENTRY 0xFFFFu

#define VESKSIM_ENTRY_GET_SERVICE 0u
#define VESKSIM_ENTRY_CONNECT 1u
#define VESKSIM_ENTRY_CONNECT_SINGLETON 2u
#define VESKSIM_ENTRY_DISCONNECT 3u
#define VESKSIM_ENTRY_GET_API_VERSION 4u
#define VESKSIM_ENTRY_GET_CONNECTION_STATUS 5u
#define VESKSIM_ENTRY_GET_LAST_ERROR_MESSAGE 6u
#define VESKSIM_ENTRY_FINISH_INITIALIZATION 7u
#define VESKSIM_ENTRY_SET_IMPLEMENTATION_PATH 8u

/* ------------------------------------------------------------------------------------------ */
/* Reset */

/* Back to the default target: state, rules, log, subscriptions, receipts, bit data, windows,
 * breakpoints and counters are cleared, the library is disconnected, queued events are dropped
 * and blocked callers released. Tables and id counters stay. Waits for callbacks in flight
 * (unless called from inside one). */
VESK_SIM_API void VeskSim_Reset(void);

/* ------------------------------------------------------------------------------------------ */
/* Call log */

#define VESKSIM_TEXT_SIZE 128u
#define VESKSIM_RESULT_PENDING 0xFFFFFFFEu

typedef struct VeskSim_Call {
  VESK_UINT64 sequence; /* order of entry, counted from 0 since the last reset */
  VESK_UINT32 service;  /* service id or VESKSIM_ENTRY */
  VESK_UINT32 slot;
  VESK_UINT32 result;           /* VESKSIM_RESULT_PENDING while the call runs */
  VESK_UINT32 deviceId;         /* the device the call names, else VESK_INVALID_DEVICE_ID */
  VESK_UINT64 args[6];          /* the call's numeric arguments in order (pointers as addresses) */
  char text[VESKSIM_TEXT_SIZE]; /* the call's first text argument, copied ("" when none) */
  VESK_UINT64 thread;           /* a number that identifies the calling thread */
} VeskSim_Call;

VESK_SIM_API VESK_UINT64 VeskSim_CallCount(void);
/* 1 when the index exists and *out was filled, else 0. */
VESK_SIM_API VESK_UINT32 VeskSim_GetCall(VESK_UINT64 index, VeskSim_Call* out);
/* Number of logged calls of one site (VESKSIM_ANY allowed in both). */
VESK_SIM_API VESK_UINT64 VeskSim_CountCalls(VESK_UINT32 service, VESK_UINT32 slot);
VESK_SIM_API void VeskSim_ClearCallLog(void);
/* Benchmarks may switch the log off (calls are then not recorded); a reset switches it on. */
VESK_SIM_API void VeskSim_SetCallLogEnabled(VESK_UINT32 on);
/* The number the log records for the calling thread. */
VESK_SIM_API VESK_UINT64 VeskSim_CurrentThreadNumber(void);

/* ------------------------------------------------------------------------------------------ */
/* Rules: fault injection, delays, gates and output overrides. A rule matches a call site and
 * optional predicates; when it fires it applies its action. Delays and gates run first (with no
 * simulator lock held), then the first firing outcome rule decides the call. */

#define VESKSIM_MATCH_DEVICE 0x01u /* the call's device id equals deviceId */
#define VESKSIM_MATCH_TEXT                                                                     \
  0x02u                           /* the call's text argument equals text (register, property, \
                                     condition, client name) */
#define VESKSIM_MATCH_MSR 0x04u   /* the MSR number equals msr */
#define VESKSIM_MATCH_TOKEN 0x08u /* batch item index equals tokenIndex (batch items only) */
/* Batch reads (Register slots 2 and 6) ask the rules once for the call and once per item; an
 * item is matched by rules with a TOKEN, TEXT or MSR predicate and fails only when its token is
 * read. */
#define VESKSIM_MATCH_NTH 0x10u /* only the nth call that matches everything else (from 1) */

#define VESKSIM_ACTION_FAIL 1u        /* answer error with message (nullMessage: no text) */
#define VESKSIM_ACTION_NULL_TABLE 2u  /* GetService: answer 0 and write a null table */
#define VESKSIM_ACTION_SET_OUTPUT 3u  /* answer 0 and write value as the slot's main output */
#define VESKSIM_ACTION_SKIP_OUTPUT 4u /* answer 0 and leave the main output unwritten */
#define VESKSIM_ACTION_DELAY 5u       /* wait delayMs first ("the library is slow") */
#define VESKSIM_ACTION_GATE 6u        /* block until VeskSim_ReleaseRule */

/* What SET_OUTPUT writes, by slot:
 *   GetConnectionStatus: the status;  RunControl GetRunStatus: the status (any i32);
 *   Break GetBreakCondition: the hook state;  Dma GetDmaCapability: the capability word;
 *   Dma Read/WriteFromSharedMemory: the reported bytes moved (the copy itself is capped by the
 *   step limit);  Memory ConvertAddress: segment = value & 0xFFFF, reserved = value >> 16;
 *   OperationReceipt GetValueAsRawBytes: at most value bytes are delivered;
 *   Device GetDeviceProperty: the text of the rule (all 128 bytes written when it is longer);
 *   batch items (MATCH_TOKEN): the item's value. */

#define VESKSIM_TIMES_ALWAYS (-1)

typedef struct VeskSim_Rule {
  VESK_UINT32 service;
  VESK_UINT32 slot;
  VESK_UINT32 match; /* VESKSIM_MATCH_* */
  VESK_UINT32 deviceId;
  char text[VESKSIM_TEXT_SIZE];
  VESK_UINT32 msr;
  VESK_UINT32 tokenIndex;
  VESK_UINT32 nth;
  VESK_UINT32 action;              /* VESKSIM_ACTION_* */
  VESK_UINT32 error;               /* FAIL */
  char message[VESKSIM_TEXT_SIZE]; /* FAIL: the text of GetLastErrorMessage ("" = default) */
  VESK_UINT32 nullMessage;         /* FAIL: GetLastErrorMessage answers a null pointer */
  VESK_UINT64 value;               /* SET_OUTPUT */
  VESK_UINT32 delayMs;             /* DELAY */
  VESK_INT32 times;                /* how often it fires; VESKSIM_TIMES_ALWAYS or a count above 0 */
} VeskSim_Rule;

/* A rule for the site that fires always and has no predicates or action yet. */
VESK_SIM_API void VeskSim_InitRule(VeskSim_Rule* rule, VESK_UINT32 service, VESK_UINT32 slot);
/* Returns the rule's id (never 0). */
VESK_SIM_API VESK_UINT32 VeskSim_AddRule(const VeskSim_Rule* rule);
VESK_SIM_API void VeskSim_RemoveRule(VESK_UINT32 ruleId);
VESK_SIM_API void VeskSim_ClearRules(void);
/* How often the rule has fired. */
VESK_SIM_API VESK_UINT32 VeskSim_RuleHits(VESK_UINT32 ruleId);
/* Gates: release every caller blocked at the rule and let later calls pass. */
VESK_SIM_API void VeskSim_ReleaseRule(VESK_UINT32 ruleId);
/* Waits until at least count callers are blocked at the rule; 1 on success, 0 on timeout. */
VESK_SIM_API VESK_UINT32 VeskSim_WaitUntilBlocked(VESK_UINT32 ruleId, VESK_UINT32 count,
                                                  VESK_UINT32 timeoutMs);
VESK_SIM_API VESK_UINT32 VeskSim_BlockedCount(VESK_UINT32 ruleId);

/* Shorthands. */
VESK_SIM_API VESK_UINT32 VeskSim_FailAlways(VESK_UINT32 service, VESK_UINT32 slot,
                                            VESK_UINT32 error, const char* message);
VESK_SIM_API VESK_UINT32 VeskSim_FailOnce(VESK_UINT32 service, VESK_UINT32 slot, VESK_UINT32 error,
                                          const char* message);
VESK_SIM_API VESK_UINT32 VeskSim_Delay(VESK_UINT32 service, VESK_UINT32 slot, VESK_UINT32 delayMs);
/* Blocks every call that names the device (any service, any slot). */
VESK_SIM_API VESK_UINT32 VeskSim_GateDevice(VESK_UINT32 deviceId);

/* ------------------------------------------------------------------------------------------ */
/* Error texts of VESK_GetLastErrorMessage */

/* The default text for a code (used when a failure gives none of its own). */
VESK_SIM_API void VeskSim_SetErrorText(VESK_UINT32 error, const char* text);

/* ------------------------------------------------------------------------------------------ */
/* Library identity and connection */

VESK_SIM_API void VeskSim_SetApiVersion(VESK_UINT32 v1, VESK_UINT32 v2, VESK_UINT32 v3,
                                        VESK_UINT32 v4, VESK_UINT32 headerVersion);
VESK_SIM_API void VeskSim_SetImplementationVersion(VESK_UINT32 v1, VESK_UINT32 v2, VESK_UINT32 v3,
                                                   VESK_UINT32 v4);
/* Up to 31 characters are served. */
VESK_SIM_API void VeskSim_SetImplementationIdentifier(const char* identifier);
VESK_SIM_API VESK_UINT32 VeskSim_IsConnected(void);
/* Copies the recorded text (client name / implementation path) into buffer; returns its length. */
VESK_SIM_API VESK_UINT32 VeskSim_GetClientName(char* buffer, VESK_UINT32 size);
VESK_SIM_API VESK_UINT32 VeskSim_GetImplementationPath(char* buffer, VESK_UINT32 size);

/* ------------------------------------------------------------------------------------------ */
/* The default target (what VeskSim_Reset builds): one target domain VESKSIM_DEFAULT_DOMAIN with
 * one core group VESKSIM_DEFAULT_CORE_GROUP ("GPC") of four enabled threads 1..4 (Name "Thread
 * <n>", DeviceType "TAV", CoreGroup "GPC"), halted in 64-bit mode (CR0.PE|PG, CR4.PAE, EFER
 * LME|LMA, CS 0x10 with the L bit, RIP 0x401000) on four-level page tables that map the low
 * 16 MiB one to one with 2 MiB pages; one interface port VESKSIM_DEFAULT_PORT ("PELM-DMA",
 * DMA capable); break conditions "smmentry", "smmexit", "init", "RESET", "VMLAUNCH", "VMEXIT",
 * "machinecheck", "shutdown". */
#define VESKSIM_DEFAULT_DOMAIN 0x100u
#define VESKSIM_DEFAULT_CORE_GROUP 0x200u
#define VESKSIM_DEFAULT_PORT 0x300u
#define VESKSIM_DEFAULT_PAGE_TABLES 0x00100000u /* PML4 here, then PDPT and PD */
#define VESKSIM_DEFAULT_RIP 0x401000u

/* ------------------------------------------------------------------------------------------ */
/* Topology builder */

/* Removes every domain, core group, thread and port (memory and ports stay). */
VESK_SIM_API void VeskSim_ClearTopology(void);
VESK_SIM_API void VeskSim_AddTargetDomain(VESK_UINT32 id);
VESK_SIM_API void VeskSim_AddCoreGroup(VESK_UINT32 id, VESK_UINT32 domain);
/* Threads are listed in the order they are added. coreGroupText is the "CoreGroup" property
 * (null: the thread has none). The thread starts halted with the registers of the default
 * target. */
VESK_SIM_API void VeskSim_AddThread(VESK_UINT32 id, VESK_UINT32 domain, VESK_UINT32 coreGroup,
                                    const char* coreGroupText, const char* name,
                                    const char* deviceType, VESK_UINT32 enabled);
VESK_SIM_API void VeskSim_AddInterfacePort(VESK_UINT32 id, VESK_UINT32 domain, const char* name,
                                           VESK_UINT32 dmaCapable);
/* Any property of any device (null value: removes it). */
VESK_SIM_API void VeskSim_SetDeviceProperty(VESK_UINT32 id, const char* name, const char* value);
VESK_SIM_API void VeskSim_SetThreadEnabled(VESK_UINT32 id, VESK_UINT32 enabled);
/* The break conditions a domain lists, in the library's spelling; names are separated by '|'.
 * A name of 260 characters or more is written as 260 bytes without a NUL. */
VESK_SIM_API void VeskSim_SetBreakConditions(VESK_UINT32 domain, const char* names);
/* The state of a condition on a thread (what SetBreakCondition stored). */
VESK_SIM_API VESK_UINT32 VeskSim_GetBreakConditionState(VESK_UINT32 thread, const char* name);

/* ------------------------------------------------------------------------------------------ */
/* Thread state */

/* 1 when the register or MSR exists and was read/written. Register names as the library takes
 * them (aliases included). */
VESK_SIM_API VESK_UINT32 VeskSim_SetRegister(VESK_UINT32 thread, const char* name,
                                             VESK_UINT64 value);
VESK_SIM_API VESK_UINT32 VeskSim_GetRegister(VESK_UINT32 thread, const char* name,
                                             VESK_UINT64* value);
VESK_SIM_API void VeskSim_SetMsr(VESK_UINT32 thread, VESK_UINT32 msr, VESK_UINT64 value);
VESK_SIM_API VESK_UINT32 VeskSim_GetMsr(VESK_UINT32 thread, VESK_UINT32 msr, VESK_UINT64* value);
VESK_SIM_API void VeskSim_RemoveMsr(VESK_UINT32 thread, VESK_UINT32 msr);
VESK_SIM_API void VeskSim_SetCpuid(VESK_UINT32 thread, VESK_UINT32 leaf, VESK_UINT32 subleaf,
                                   VESK_UINT32 eax, VESK_UINT32 ebx, VESK_UINT32 ecx,
                                   VESK_UINT32 edx);
VESK_SIM_API void VeskSim_SetHalted(VESK_UINT32 thread, VESK_UINT32 halted);
VESK_SIM_API VESK_UINT32 VeskSim_IsHalted(VESK_UINT32 thread);
/* Makes run status answer this value (any i32) for the thread; VeskSim_ClearRunStatus undoes. */
VESK_SIM_API void VeskSim_SetRunStatus(VESK_UINT32 thread, VESK_INT32 status);
VESK_SIM_API void VeskSim_ClearRunStatus(VESK_UINT32 thread);
VESK_SIM_API VESK_UINT32 VeskSim_GetStepMode(VESK_UINT32 coreGroup);

/* ------------------------------------------------------------------------------------------ */
/* Memory and I/O */

/* Writes physical memory, mapping the pages as needed. */
VESK_SIM_API void VeskSim_WritePhysical(VESK_UINT64 address, const void* data, VESK_UINT32 size);
/* 1 when every byte was mapped (or a fill byte is set). */
VESK_SIM_API VESK_UINT32 VeskSim_ReadPhysical(VESK_UINT64 address, void* data, VESK_UINT32 size);
VESK_SIM_API void VeskSim_MapPhysical(VESK_UINT64 address, VESK_UINT64 size);
/* Unmapped memory reads as the byte (fill >= 0) or fails with VESK_E_INVALID_ADDRESS (-1). */
VESK_SIM_API void VeskSim_SetUnmappedFill(VESK_INT32 fill);
/* Translates a linear address for a thread; 0 or the library error. */
VESK_SIM_API VESK_UINT32 VeskSim_LinearToPhysical(VESK_UINT32 thread, VESK_UINT64 linear,
                                                  VESK_UINT64* physical);
VESK_SIM_API void VeskSim_SetPort(VESK_UINT32 port, VESK_UINT32 value);
VESK_SIM_API VESK_UINT32 VeskSim_GetPort(VESK_UINT32 port, VESK_UINT32 width);
/* Writes one byte of a PCI function's configuration space (the function then exists). */
VESK_SIM_API void VeskSim_SetPciConfig(VESK_UINT32 bus, VESK_UINT32 device, VESK_UINT32 function,
                                       VESK_UINT32 offset, VESK_UINT32 size, VESK_UINT32 value);
VESK_SIM_API VESK_UINT32 VeskSim_GetPciConfig(VESK_UINT32 bus, VESK_UINT32 device,
                                              VESK_UINT32 function, VESK_UINT32 offset,
                                              VESK_UINT32 size);

typedef struct VeskSim_PortWrite {
  VESK_UINT32 port;
  VESK_UINT32 width;
  VESK_UINT32 value;
} VeskSim_PortWrite;

/* The port writes since the last reset, in order. */
VESK_SIM_API VESK_UINT32 VeskSim_PortWriteCount(void);
VESK_SIM_API VESK_UINT32 VeskSim_GetPortWrite(VESK_UINT32 index, VeskSim_PortWrite* out);

/* ------------------------------------------------------------------------------------------ */
/* Live objects (leak checks) */

VESK_SIM_API VESK_UINT32 VeskSim_LiveReceipts(void);
VESK_SIM_API VESK_UINT32 VeskSim_LiveBitData(void);
VESK_SIM_API VESK_UINT32 VeskSim_LiveSharedMemory(void);
VESK_SIM_API VESK_UINT32 VeskSim_LiveBreakpoints(VESK_UINT32 thread); /* VESKSIM_ANY: all */
/* The stored record of a library breakpoint; 1 when it exists. */
VESK_SIM_API VESK_UINT32 VeskSim_GetBreakpoint(VESK_UINT32 libraryId, VESK_Breakpoint* out);
/* Software breakpoints are refused with VESK_E_BREAKPOINT_SOFTWARE_REFUSED while on. */
VESK_SIM_API void VeskSim_RefuseSoftwareBreakpoints(VESK_UINT32 on);

/* Deferred completion: receipts made while it is on complete only by VeskSim_CompleteReceipts
 * or, when autoCompleteMs is not 0, that long after they were made. Flush and the value reads
 * wait until then. */
VESK_SIM_API void VeskSim_SetDeferredCompletion(VESK_UINT32 on, VESK_UINT32 autoCompleteMs);
VESK_SIM_API void VeskSim_CompleteReceipts(void);
/* Waits until at least count callers wait in Flush or a value read; 1 on success. */
VESK_SIM_API VESK_UINT32 VeskSim_WaitForReceiptWaiters(VESK_UINT32 count, VESK_UINT32 timeoutMs);

/* ------------------------------------------------------------------------------------------ */
/* Events */

/* Which operations post events (VeskSim_SetAutoEvents). */
#define VESKSIM_AUTO_GO 0x01u
#define VESKSIM_AUTO_HALT 0x02u
#define VESKSIM_AUTO_STEP 0x04u
#define VESKSIM_AUTO_RESET 0x08u
#define VESKSIM_AUTO_POWER 0x10u
#define VESKSIM_AUTO_BREAKPOINT_STATE 0x20u /* ESTABLISHED / REMOVED on create and remove */
#define VESKSIM_AUTO_DEFAULT 0x1Fu

VESK_SIM_API void VeskSim_SetAutoEvents(VESK_UINT32 mask);
/* BreakType of the HALT events (null: none, the default; "HLT" for a halt at HLT). */
VESK_SIM_API void VeskSim_SetHaltBreakType(const char* breakType);
/* Bytes RIP advances per step (default 1). */
VESK_SIM_API void VeskSim_SetStepAdvance(VESK_UINT64 bytes);
/* GoAllInDomain posts one GO per core group (its DID) instead of one per thread. */
VESK_SIM_API void VeskSim_SetGoAllAsCoreGroup(VESK_UINT32 on);
/* A breakpoint hit also halts the other threads of the domain (with HALT events). */
VESK_SIM_API void VeskSim_SetHitHaltsOthers(VESK_UINT32 on);
/* HALT events only for the threads a halt actually stopped (as a real library may behave): a
 * halt of a thread that is halted already (Halt, HaltAllInDomain, the others of a hit) posts
 * none. Off by default: every halted thread gets its HALT event. */
VESK_SIM_API void VeskSim_SetHaltEventsOnlyForStoppedThreads(VESK_UINT32 on);
/* After a reset or power cycle the threads are halted (default) or running. */
VESK_SIM_API void VeskSim_SetResetEndsHalted(VESK_UINT32 halted);
/* Held: a reset stays "Started" (threads not responding, calls fail with VESK_E_INVALID_STATE)
 * until VeskSim_EndReset; a power cycle stays "Off" until VeskSim_PowerOn. */
VESK_SIM_API void VeskSim_SetHoldReset(VESK_UINT32 on);
VESK_SIM_API void VeskSim_EndReset(void);
VESK_SIM_API void VeskSim_SetHoldPowerOff(VESK_UINT32 on);
VESK_SIM_API void VeskSim_PowerOn(void);
/* While powered off, run status fails with VESK_E_INVALID_STATE instead of answering 4. */
VESK_SIM_API void VeskSim_SetRunStatusFailsWhileOff(VESK_UINT32 on);
/* Delivery threads: count (at least 1); routeByDevice keeps each device's events in order on one
 * thread, otherwise events are spread over the threads. */
VESK_SIM_API void VeskSim_SetEventThreads(VESK_UINT32 count, VESK_UINT32 routeByDevice);

/* Injection. The records are copied (texts included; null texts stay null). */
typedef struct VeskSim_InjectOptions {
  VESK_UINT32 wait;         /* return after every subscriber returned */
  VESK_UINT32 nullRecord;   /* the callback receives a null record pointer */
  VESK_UINT32 overrideUser; /* the callback receives `user` instead of its subscription's value */
  VESK_UINT64 user;
} VeskSim_InjectOptions;

VESK_SIM_API void VeskSim_InjectTargetEvent(const VESK_TargetEvent* event,
                                            const VeskSim_InjectOptions* options);
VESK_SIM_API void VeskSim_InjectMessageEvent(const VESK_MessageEvent* event,
                                             const VeskSim_InjectOptions* options);
VESK_SIM_API void VeskSim_InjectRunControlEvent(const VESK_RunControlEvent* event,
                                                const VeskSim_InjectOptions* options);
VESK_SIM_API void VeskSim_InjectBreakStateChangeEvent(const VESK_BreakStateChangeEvent* event,
                                                      const VeskSim_InjectOptions* options);
VESK_SIM_API void VeskSim_InjectReconfigurationEvent(const VESK_ReconfigurationEvent* event,
                                                     const VeskSim_InjectOptions* options);
/* 1 when everything queued has been delivered (and no callback runs), 0 on timeout. */
VESK_SIM_API VESK_UINT32 VeskSim_WaitForEventQuiescence(VESK_UINT32 timeoutMs);

/* Target-driven events. The thread halts; BREAKPOINT HIT with the DID and library id. */
VESK_SIM_API VESK_UINT32 VeskSim_HitBreakpoint(VESK_UINT32 thread, VESK_UINT32 libraryId);
/* The breakpoint at a linear address on the thread (hardware or software); 0 when none is set
 * there (nothing happens), else its library id. */
VESK_SIM_API VESK_UINT32 VeskSim_HitAddress(VESK_UINT32 thread, VESK_UINT64 address);
/* The thread halts; BREAK with BreakName = the condition's library name and the BreakType. */
VESK_SIM_API void VeskSim_TriggerBreakCondition(VESK_UINT32 thread, const char* libraryName,
                                                const char* breakType);
/* RECONFIG STARTED, then change(context) on the delivery thread (no simulator lock held; it may
 * rebuild the topology), then RECONFIG COMPLETED, both with devicesHaveChanged. */
typedef void (*VeskSim_TopologyChange)(void* context);
VESK_SIM_API void VeskSim_Reconfigure(VeskSim_TopologyChange change, void* context,
                                      VESK_UINT32 devicesHaveChanged, VESK_UINT32 wait);

/* Registered callbacks of one kind (0 target, 1 message, 2 run control, 3 break state,
 * 4 reconfiguration): their number, and the callback and user value of entry i. */
VESK_SIM_API VESK_UINT32 VeskSim_SubscriberCount(VESK_UINT32 kind);
VESK_SIM_API VESK_UINT32 VeskSim_GetSubscriber(VESK_UINT32 kind, VESK_UINT32 index,
                                               void (**callback)(void), VESK_UINT64* user);

/* ------------------------------------------------------------------------------------------ */
/* DMA */

/* Bytes one ReadToSharedMemory/WriteFromSharedMemory step moves at most (default 4096). */
VESK_SIM_API void VeskSim_SetDmaStepLimit(VESK_UINT32 bytes);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* EXDIVESK_SIM_VESKSIMCONTROL_H */
