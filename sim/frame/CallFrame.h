#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "sim/bench/CallCost.h"
#include "sim/frame/FaultRules.h"

namespace vesksim {

// The frame of every entry and slot: logs the call with its arguments, applies the rules
// (delays and gates first, with no simulator lock held), checks the connection, and records
// the result and the failure's text for VESK_GetLastErrorMessage.
//
//   CallFrame call(VESK_SERVICE_MEMORY, 2);
//   call.Device(did).Args({port, width});
//   if (call.Begin()) return call.Result();
//   ...
//   return call.Finish(error);
class CallFrame {
 public:
  CallFrame(uint32_t service, uint32_t slot);
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  CallFrame& Device(uint32_t deviceId);
  CallFrame& Text(const char* text);
  CallFrame& Msr(uint32_t msr);
  CallFrame& Args(std::initializer_list<uint64_t> args);
  CallFrame& Pointer(const void* pointer) { return Args({reinterpret_cast<uintptr_t>(pointer)}); }

  // true when the call is already decided (a rule failed it, or the library is disconnected
  // and the call needs a connection); Result() then holds the answer.
  bool Begin(bool needsConnection = true);
  VESK_ERROR Result() const { return result_; }

  // A SET_OUTPUT or SKIP_OUTPUT rule that fired for the call.
  std::optional<uint64_t> OutputOverride() const;
  const std::string* TextOverride() const;
  bool SkipOutput() const;
  bool NullTable() const;

  // Finishes with an error of the behaviour (0 for success); a non-empty text becomes the
  // failure's message.
  VESK_ERROR Finish(VESK_ERROR error, const std::string& text = {});
  // Finishes with a failure whose text may be null (the text of a failed batch item).
  VESK_ERROR FailWith(VESK_ERROR error, const std::string& text, bool nullText) {
    return Fail(error, text, nullText);
  }

  // Batch items: the rule outcome for item i (if any), with the item's own predicates.
  std::optional<RuleOutcome> ItemOutcome(uint32_t index, const char* text,
                                         std::optional<uint32_t> msr) const;

 private:
  VESK_ERROR Fail(VESK_ERROR error, const std::string& text, bool nullText);

  // First, so that the call's latency runs from its entry to the end of every other member.
  CallCost cost_;
  CallSite site_;
  VeskSim_Call call_{};
  uint32_t argCount_ = 0;
  uint64_t logIndex_ = 0;
  bool begun_ = false;
  bool finished_ = false;
  VESK_ERROR result_ = 0;
  std::optional<RuleOutcome> outcome_;
};

}  // namespace vesksim
