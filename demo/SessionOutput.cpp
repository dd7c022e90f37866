/*
 * Turns the session's values into display text and writes finished lines to standard output. The
 * conversions only build and return strings, so a caller composes its text with them and then
 * hands it to one of the two printing functions, which flush after their line. Values without a
 * known name fall back to their number, so an unexpected answer can still be read.
 */
#include "demo/SessionOutput.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace exdivesk_demo {

namespace {

constexpr int kLabelWidth = 13;

struct NamedResult {
  HRESULT result;
  const char* name;
};

// The results a debugger meets creating and driving the server.
constexpr NamedResult kNamedResults[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_FAIL, "E_FAIL"},
    {E_POINTER, "E_POINTER"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG: the class is not registered"},
    {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED"},
    {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND: the server's DLL was not found"},
    {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
    {TYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED: the type library is not registered"},
};

}  // namespace

void Say(const std::string& label, const std::string& text) {
  // The width is a minimum: a label of 13 or more characters is printed whole, with no space
  // before the text.
  std::printf("%-*s%s\n", kLabelWidth, label.c_str(), text.c_str());
  std::fflush(stdout);
}

void SayFailed(const std::string& what) {
  std::printf("FAILED: %s\n", what.c_str());
  std::fflush(stdout);
}

std::string Hex(uint64_t value, int digits) {
  std::ostringstream text;
  // Zero padding never cuts: 0x1F with 4 digits gives 0x001F, while a value needing more digits
  // keeps them all.
  text << "0x" << std::uppercase << std::hex << std::setfill('0') << std::setw(digits) << value;
  return text.str();
}

std::string HResultText(HRESULT result) {
  // HRESULT is signed; without the cast to 32 bits E_FAIL would be sign-extended and show as
  // 0xFFFFFFFF80004005.
  std::string text = Hex(static_cast<uint32_t>(result), 8);
  for (const NamedResult& named : kNamedResults) {
    if (named.result == result) {
      return text + " (" + named.name + ")";
    }
  }
  char message[256] = {};
  // No insert arguments are passed, so placeholders in the system's text must stay unexpanded. On
  // failure the length is 0 and only the number is returned.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(result), 0, message, sizeof message, nullptr);
  std::string system(message, length);
  // System messages usually end in a full stop and a line break, which would split the output line
  // before the closing parenthesis.
  while (!system.empty() && (system.back() == '\n' || system.back() == '\r' ||
                             system.back() == ' ' || system.back() == '.')) {
    system.pop_back();
  }
  return system.empty() ? text : text + " (" + system + ")";
}

std::string RunStatusText(RUN_STATUS_TYPE status) {
  switch (status) {
    case rsRunning:
      return "running";
    case rsHalted:
      return "halted";
    case rsError:
      return "error";
    case rsUnknown:
      return "unknown";
  }
  return "status " + std::to_string(static_cast<int>(status));
}

std::string HaltReasonText(HALT_REASON_TYPE reason) {
  switch (reason) {
    case hrNone:
      return "no reason";
    case hrUser:
      return "by the user";
    case hrException:
      return "on an exception";
    case hrBp:
      return "on a breakpoint";
    case hrStep:
      return "after a step";
    case hrUnknown:
      return "reason unknown";
  }
  return "reason " + std::to_string(static_cast<int>(reason));
}

std::string Narrowed(const wchar_t* text) {
  if (text == nullptr) {
    return "(none)";
  }
  std::string narrow;
  for (const wchar_t* at = text; *at != L'\0'; ++at) {
    // Works per UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
    narrow.push_back(*at < 0x80 ? static_cast<char>(*at) : '?');
  }
  return narrow;
}

std::vector<std::string> HexDump(uint64_t address, const unsigned char* bytes, size_t count) {
  std::vector<std::string> lines;
  // A count of 20 gives a line of 16 bytes and one of 4; a count of 0 gives no lines.
  for (size_t line = 0; line < count; line += 16) {
    std::ostringstream text;
    text << std::uppercase << std::hex << std::setfill('0') << std::setw(16) << address + line
         << ' ';
    for (size_t i = line; i < count && i < line + 16; ++i) {
      // The width lasts for one output only and is set again per byte; the cast makes the stream
      // print a number, not a character.
      text << ' ' << std::setw(2) << static_cast<unsigned>(bytes[i]);
    }
    lines.push_back(text.str());
  }
  return lines;
}

}  // namespace exdivesk_demo
