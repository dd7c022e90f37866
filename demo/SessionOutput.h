// How the demo debugger writes its session: one line per step, a label column and the step's
// text, and the texts of the values it shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/exdi/ExdiVesk.h"

namespace exdivesk_demo {

// One line: the label left-justified in its column, then the text.
void Say(const std::string& label, const std::string& text);

// A failed step: "FAILED: " + what failed.
void SayFailed(const std::string& what);

// The value in upper-case hexadecimal with "0x", at least `digits` digits.
std::string Hex(uint64_t value, int digits = 1);

// An HRESULT as the debugger shows one: its number and, when known, its name or system text.
std::string HResultText(HRESULT result);

std::string RunStatusText(RUN_STATUS_TYPE status);
std::string HaltReasonText(HALT_REASON_TYPE reason);

// A text of the server's (UTF-16) as the console shows it; null reads as "(none)".
std::string Narrowed(const wchar_t* text);

// Lines of 16 bytes each: the address of the line's first byte, then the bytes in hexadecimal.
std::vector<std::string> HexDump(uint64_t address, const unsigned char* bytes, size_t count);

}  // namespace exdivesk_demo
