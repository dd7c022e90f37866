/* Call cost of the simulated library, for benchmarks: a fixed delay per library call (standing
 * in for the probe's round trip) and a count of every call, kept whether or not the call log
 * records calls, and the time of the last event delivery. None is touched by VeskSim_Reset. */
#pragma once

#include "sim/VeskSimControl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every entry function and service-table slot lasts this long from its entry to its return, its
 * own work included: what remains of it after the call's work is waited out (busy, yielding)
 * before the call returns; 0 switches the delay off. */
VESK_SIM_API void VeskSim_SetCallLatencyMicroseconds(VESK_UINT32 microseconds);
VESK_SIM_API VESK_UINT32 VeskSim_CallLatencyMicroseconds(void);
/* Library calls made since the last VeskSim_ResetLibraryCallCount (or since loading). */
VESK_SIM_API VESK_UINT64 VeskSim_LibraryCallCount(void);
VESK_SIM_API void VeskSim_ResetLibraryCallCount(void);
/* When the simulator last began to call the subscribers of an event (the library's delivery of
 * it to the client's callbacks), on the steady clock in nanoseconds since its epoch; 0 before
 * the first. */
VESK_SIM_API VESK_UINT64 VeskSim_LastEventDeliveryNanoseconds(void);

#ifdef __cplusplus
}
#endif
