// What the connected processor supports: execution-trace methods, their capabilities and the
// hardware capabilities, answered from the processor type and core class alone.
#include <cstdint>
#include <initializer_list>

#include "core/CKOLTDefault.h"
#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"

namespace {

// Answers capability questions by looking up the processor type in fixed lists, with the core
// class deciding only trace method 1. The methods are numbered 1, 2, 4 and 8, so the same numbers
// serve as bits in the supported mask and as the method argument of the capability query. The two
// queries are independent: asking for a method's capabilities does not check that the method is
// supported. Neither the lists nor the answers involve reading the target.
bool IsOneOf(uint32_t type, std::initializer_list<uint32_t> types) {
  for (uint32_t candidate : types) {
    if (candidate == type) {
      return true;
    }
  }
  return false;
}

bool SupportsMethod2(uint32_t type) {
  return IsOneOf(type, {6, 11, 13, 15, 16, 18, 19, 30, 31, 32, 33, 34, 36, 37});
}
bool SupportsMethod4(uint32_t type) {
  return IsOneOf(type, {15, 19, 30, 32, 33});
}
bool SupportsMethod8(uint32_t type) {
  return IsOneOf(type, {25, 26, 31, 34, 35, 36, 37, 38, 39, 40});
}
bool Method1FirstFlagOnly(uint32_t type) {
  return IsOneOf(type, {21, 23});
}
// Shares no type with Method1FirstFlagOnly; a type in neither list gets both flags clear.
bool Method1BothFlags(uint32_t type) {
  return IsOneOf(type, {25, 26, 27, 31, 34, 35, 36, 37, 38, 39, 40});
}
// Together with kMethod8Reduced, this list covers exactly the types of SupportsMethod8, so a new
// type has to be entered in both places.
bool Method8Full(uint32_t type) {
  return IsOneOf(type, {26, 31, 34, 35, 36, 37, 38, 39, 40});
}
constexpr uint32_t kMethod8Reduced = 25;

// The two processor types without a 64-bit mode.
bool Lacks64BitMode(uint32_t type) {
  return type == 0 || type == 28;
}

constexpr uint32_t kNoTraceCoreClass = 5;

}  // namespace

kolt_e_ret CKOLTDefault::GetSupportedTraceMethods(uint64_t* methods) {
  return RunFramed("CKOLTDefault::GetSupportedTraceMethods", [&] {
    if (methods == nullptr) {
      throw KOLTStdException(1);
    }
    // Each method adds its own bit at most once, so the sums act as a bitwise OR. Type 31 with a
    // core class other than 5 gives 1 + 2 + 8 = 11; type 0 with core class 5 gives 0.
    uint64_t supported = coreClass != kNoTraceCoreClass ? 1 : 0;
    if (SupportsMethod2(processorType)) supported += 2;
    if (SupportsMethod4(processorType)) supported += 4;
    if (SupportsMethod8(processorType)) supported += 8;
    *methods = supported;
    KOLT_LOG_LINE("CKOLTDefault::GetSupportedTraceMethods",
                  (supported == 0 ? "INFO: Execution Trace is *not* supported on this processor."
                                  : "INFO: Execution Trace is supported on this processor!  See "
                                    "documentation for more information."));
    return KOLT_OK;
  });
}

kolt_e_ret CKOLTDefault::GetTraceMethodCapabilities(uint32_t method,
                                                    kolt_s_tracemethodcaps* capabilities) {
  return RunFramed("CKOLTDefault::GetTraceMethodCapabilities", [&] {
    if (capabilities == nullptr) {
      throw KOLTStdException(1);
    }
    // Stored before the method is checked, so the record holds the requested number even when the
    // default case throws.
    capabilities->method = method;
    switch (method) {
      case 1:
        // The first flag is set for both groups and the second only for the larger one: type 21
        // gives true and false, type 26 gives true and true.
        capabilities->flag1 =
            ToKoltBool(Method1FirstFlagOnly(processorType) || Method1BothFlags(processorType));
        capabilities->flag2 = ToKoltBool(Method1BothFlags(processorType));
        capabilities->coreClass = coreClass;
        break;
      case 2:
      // Only the method field is written for these two; the other fields keep whatever the caller
      // put there.
      case 4:
        break;
      case 8: {
        // There are three outcomes. Type 25 sets flag1 and flag2 with value1 0 and value2 1; a
        // full type such as 26 sets all seven flags and both values to 2; other types get zeros.
        // The coreClass field is not written here.
        const bool reduced = processorType == kMethod8Reduced;
        const bool full = !reduced && Method8Full(processorType);
        capabilities->flag1 = ToKoltBool(reduced || full);
        capabilities->flag2 = ToKoltBool(reduced || full);
        capabilities->value1 = full ? 2 : 0;
        capabilities->flag3 = ToKoltBool(full);
        capabilities->flag4 = ToKoltBool(full);
        capabilities->flag5 = ToKoltBool(full);
        capabilities->flag6 = ToKoltBool(full);
        capabilities->flag7 = ToKoltBool(full);
        capabilities->value2 = full ? 2 : (reduced ? 1 : 0);
        break;
      }
      default:
        throw KOLTStdException(4);
    }
    return KOLT_OK;
  });
}

kolt_e_ret CKOLTDefault::GetHWCapabilities(uint32_t capability, uint32_t* answer) {
  return RunFramed("CKOLTDefault::GetHWCapabilities", [&] {
    if (answer == nullptr) {
      throw KOLTStdException(1);
    }
    *answer = 0;
    // Zero is the only capability number accepted; any other throws after the answer has been
    // cleared.
    if (capability != 0) {
      throw KOLTStdException(4);
    }
    if (!Lacks64BitMode(processorType)) {
      *answer = KOLT_TRUE;
    }
    return KOLT_OK;
  });
}
