#pragma once

// Included first by the file that defines the entry functions, so that their declarations carry
// the export attribute.
#if defined(_WIN32)
#define VESK_ENTRY_API __declspec(dllexport)
#else
#define VESK_ENTRY_API __attribute__((visibility("default")))
#endif

#include "platform/vesk/VeskApi.h"
