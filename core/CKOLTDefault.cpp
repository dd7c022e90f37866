/*
 * Runs operations inside a shared frame that turns a thrown exception into KOLT_FAILED plus a
 * stored text, and supplies fixed answers for operations with no work of their own. A framed
 * operation passes its lambda through RunFramed to RunFramedBody, whose handlers write lastError.
 * GetLastError later moves that text into a process-wide buffer and clears the member. Stubs and
 * reserved operations bypass the frame, so they leave lastError as it was. The Own... methods wrap
 * this object's access methods as callables for the x86 routines that take access functions.
 */
#include "core/CKOLTDefault.h"

#include <cstring>
#include <string>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/ScopeTracer.h"

namespace {

constexpr const char* kVeryBadBanner =
    "VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-VERYBAD-"
    "VERYBAD";
constexpr const char* kUnimplemented = " unimplemented function!";
constexpr uint32_t kCacheOption = 31;

// The text handed out by GetLastError: one buffer for the whole process, valid until the next
// GetLastError on any object (callers serialise, as the call gate does).
std::string& LastErrorBuffer() {
  static std::string buffer;
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The frame of every working operation
// ---------------------------------------------------------------------------------------------

kolt_e_ret CKOLTDefault::RunFramedBody(const char* operationName, kolt_e_ret (*invoke)(void*),
                                       void* body) {
  // Declared outside the try block so that the scope is still open while a handler logs; it closes
  // only when the function returns.
  ScopeTracer trace(&KOLTLogger::Instance(), 0xFFFFFFFF, operationName, operationName);
  try {
    // The body lives on the caller's stack and is reached through a bare pointer, which works
    // because the call finishes before RunFramed returns. A result the body returns passes through
    // unchanged, so a KOLT_FAILED that was returned, not thrown, leaves lastError as it was.
    return invoke(body);
  } catch (const KOLTStdException& exception) {
    CatchKoltException(operationName, exception);
  } catch (...) {
    CatchUnexpectedException(operationName);
  }
  return KOLT_FAILED;
}

// Replaces any earlier text that nobody has fetched: only the latest caught failure is kept. A
// later successful operation does not clear it.
void CKOLTDefault::CatchKoltException(const char* operationName,
                                      const KOLTStdException& exception) {
  lastError = KoltErrorText(exception);
  KOLT_LOG_LINE(operationName, "OUTERMOST EXCEPTION CAUGHT: " + lastError);
}

void CKOLTDefault::CatchUnexpectedException(const char* operationName) {
  KOLT_LOG_LINE(operationName, kVeryBadBanner);
  KOLT_LOG_LINE(operationName,
                "ERROR: an unexpected C++ exception was caught! returning KOLT_FAILED ");
  KOLT_LOG_LINE(operationName, kVeryBadBanner);
  lastError = "Unhandled Runtime Exception";
}

// The callable captures a bare this pointer, so it must not outlive the object. The same holds for
// the three factories below.
RegisterReader CKOLTDefault::OwnRegisterReader() {
  return [this](kolt_e_regid id, kolt_u_regval* value) { return ReadRegister(id, value); };
}

RegisterWriter CKOLTDefault::OwnRegisterWriter() {
  return [this](kolt_e_regid id, kolt_u_regval* value) { return WriteRegister(id, value); };
}

ExtendedRegisterReader CKOLTDefault::OwnExtendedRegisterReader() {
  return [this](kolt_struct_s_kuextreg* request, kolt_u_regval* value) {
    return ReadKUExtendedRegister(request, value);
  };
}

MemoryReader CKOLTDefault::OwnMemoryReader() {
  return [this](s_KOLTaddr* address, uint8_t* buffer, uint32_t size) {
    return ReadMem(address, buffer, size);
  };
}

// ---------------------------------------------------------------------------------------------
// Last error, alignment, options, custom commands
// ---------------------------------------------------------------------------------------------

kolt_e_ret CKOLTDefault::GetLastError(const char** text) {
  return RunFramed("CKOLTDefault::GetLastError", [&] {
    // A null destination is refused before the text is consumed, so nobody loses it.
    if (text == nullptr) {
      // Returned, not thrown: an exception would reach the frame's handler, which would overwrite
      // the very text being preserved.
      return KOLT_FAILED;
    }
    // The text is copied out before the member is cleared, and the caller's pointer refers to the
    // copy. If two calls follow one failure, the first yields its text and the second an empty
    // string, and the second also changes what the first pointer shows.
    std::string& buffer = LastErrorBuffer();
    buffer = lastError;
    KOLT_LOG_LINE("CKOLTDefault::GetLastError", "Returning error string: " + lastError);
    lastError.clear();
    *text = buffer.c_str();
    return KOLT_OK;
  });
}

kolt_e_ret CKOLTDefault::SetAlignment(kolt_e_align newAlignment, kolt_e_align* oldAlignment) {
  return RunFramed("CKOLTDefault::SetAlignment", [&] {
    if (oldAlignment == nullptr) {
      // Thrown before anything is assigned, so a null destination leaves the current alignment in
      // force.
      throw KOLTStdException(1);
    }
    *oldAlignment = alignment;
    alignment = newAlignment;
    return KOLT_OK;
  });
}

kolt_e_ret CKOLTDefault::Custom(const char* /*command*/) {
  return RunFramed("CKOLTDefault::Custom", [] { return KOLT_OK; });
}

// The value destination is left untouched despite KOLT_OK, so a caller must not read it without
// initialising it first.
kolt_e_ret CKOLTDefault::GetOption(uint32_t /*notRead*/, uint32_t /*option*/, uint32_t* /*value*/) {
  return RunFramed("CKOLTDefault::GetOption", [] { return KOLT_OK; });
}

kolt_e_ret CKOLTDefault::SetOption(uint32_t /*notRead*/, uint32_t option, uint32_t value) {
  return RunFramed("CKOLTDefault::SetOption", [&] {
    // Any nonzero value switches the caches on: 2 acts like 1, and 0 switches them off. Other
    // option numbers are accepted with KOLT_OK and change nothing.
    if (option == kCacheOption) {
      caches.SetEnabled(value != 0);
    }
    return KOLT_OK;
  });
}

// A null answer is tolerated and still gives KOLT_OK, unlike the null check in SetAlignment.
kolt_e_ret CKOLTDefault::Reserved42(uint32_t /*notRead*/, bool* answer) {
  if (answer != nullptr) {
    *answer = false;
  }
  return KOLT_OK;
}

kolt_e_ret CKOLTDefault::Reserved45(uint32_t /*notRead1*/, uint32_t /*notRead2*/,
                                    uint32_t* answer) {
  if (answer != nullptr) {
    *answer = 0;
  }
  return KOLT_OK;
}

std::string CKOLTDefault::GetDefaultConfiguration() {
  return "<configuration style='none' version='1.0'>"
         "   <connection_string>connect</connection_string>"
         "</configuration>";
}

// Has no frame of its own, so the exception for a null record reaches the caller, who should be
// inside RunFramed or catch it. Both pointers are checked before the first write, so a refused
// call leaves the destination unchanged.
void CKOLTDefault::CopyThreadState(kolt_s_thread_state* destination,
                                   const kolt_s_thread_state* source) {
  if (destination == nullptr || source == nullptr) {
    throw KOLTStdException(1);
  }
  destination->executionMode = source->executionMode;
  destination->pc = source->pc;
  destination->pcValid = source->pcValid;
  destination->threadIndex = source->threadIndex;
  destination->breakCause = source->breakCause;
  // The size comes from the destination's array and the whole array is copied, including whatever
  // follows a terminator.
  std::memcpy(destination->name, source->name, sizeof destination->name);
  std::memcpy(destination->stateText, source->stateText, sizeof destination->stateText);
}

// ---------------------------------------------------------------------------------------------
// Operations that do nothing but succeed (no log line)
// ---------------------------------------------------------------------------------------------

kolt_e_ret CKOLTDefault::Reserved35() {
  return KOLT_OK;
}
kolt_e_ret CKOLTDefault::Reserved38() {
  return KOLT_OK;
}
kolt_e_ret CKOLTDefault::Reserved39() {
  return KOLT_OK;
}
kolt_e_ret CKOLTDefault::Reserved41() {
  return KOLT_OK;
}
kolt_e_ret CKOLTDefault::Reserved52() {
  return KOLT_OK;
}

// ---------------------------------------------------------------------------------------------
// Stubs of the unsupported operations: one log line each, a fixed result, no argument touched
// ---------------------------------------------------------------------------------------------

kolt_e_ret CKOLTDefault::CleanUp() {
  // Logged under the KOLT_TRACE_STUBS bits with an empty text, unlike the macro-built stubs, which
  // use the plain log call.
  KOLT_LOG_LINE_BITS(KOLT_TRACE_STUBS, "CKOLTDefault::CleanUp", "");
  return KOLT_OK;
}

kolt_e_ret CKOLTDefault::Resume() {
  KOLT_LOG_LINE_BITS(KOLT_TRACE_STUBS, "CKOLTDefault::Resume", "");
  return KOLT_OK;
}

// The operation name serves as both method name and log text: Reconnect defines
// CKOLTDefault::Reconnect and logs under "CKOLTDefault::Reconnect". It fits only operations
// without parameters. Stubs returning KOLT_FAILED set no error text, so GetLastError after one may
// give an older failure or an empty string.
#define KOLT_DEFAULT_STUB(operation, result)                    \
  kolt_e_ret CKOLTDefault::operation() {                        \
    KOLT_LOG_LINE("CKOLTDefault::" #operation, kUnimplemented); \
    return result;                                              \
  }

KOLT_DEFAULT_STUB(Reconnect, KOLT_OK)
KOLT_DEFAULT_STUB(SetSpace, KOLT_OK)
KOLT_DEFAULT_STUB(SetBank, KOLT_OK)
KOLT_DEFAULT_STUB(GetBank, KOLT_OK)
KOLT_DEFAULT_STUB(SetException, KOLT_OK)
KOLT_DEFAULT_STUB(GetException, KOLT_FAILED)
KOLT_DEFAULT_STUB(SetTask, KOLT_OK)
KOLT_DEFAULT_STUB(GetTaskDescription, KOLT_OK)
KOLT_DEFAULT_STUB(Load, KOLT_OK)
KOLT_DEFAULT_STUB(Send, KOLT_OK)
KOLT_DEFAULT_STUB(CoverageInit, KOLT_FAILED)
KOLT_DEFAULT_STUB(CoverageGet, KOLT_FAILED)
KOLT_DEFAULT_STUB(CoverageControl, KOLT_FAILED)
KOLT_DEFAULT_STUB(AllocateMemory, KOLT_OK)
KOLT_DEFAULT_STUB(FreeMemory, KOLT_OK)
KOLT_DEFAULT_STUB(ReadArmCpRegister, KOLT_FAILED)
KOLT_DEFAULT_STUB(WriteArmCpRegister, KOLT_FAILED)

#undef KOLT_DEFAULT_STUB

kolt_e_ret CKOLTDefault::InfoBreakPoint(kolt_s_bplist** /*head*/) {
  KOLT_LOG_LINE("CKOLTDefault::InfoBreakPoint", kUnimplemented);
  return KOLT_OK;
}
