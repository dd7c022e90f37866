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
 *   - while the library is disconnected every table slot answers VESK_E_DISCONNECTED.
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
#define VESKSIM_MATCH_NTH 0x10u   /* only the nth call that matches everything else (from 1) */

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

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* EXDIVESK_SIM_VESKSIMCONTROL_H */
