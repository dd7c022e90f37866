// How the server hands bytes and texts to the debugger: a one-dimensional SAFEARRAY of bytes and a
// task-memory wide string.
#pragma once

#include <ole2.h>

#include <cstdint>

// Stores a new one-dimensional VT_UI1 array (lower bound 0) of count bytes through array. E_FAIL
// when bytes or array is null or when the array cannot be made.
HRESULT ConvertBytesToSaveArray(const uint8_t* bytes, uint32_t count, SAFEARRAY** array);

// A CoTaskMemAlloc copy of the text with its terminating zero; null for a null text or when the
// allocation fails. The caller (in the end the debugger) frees it with CoTaskMemFree.
wchar_t* CoTaskMemStringCopy(const wchar_t* text);
