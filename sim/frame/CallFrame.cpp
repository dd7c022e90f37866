/*
 * Carries one simulated library call from its arguments to its logged result. The chained setters
 * fill two descriptions, site_ for matching rules and call_ for the log, and must run before
 * Begin, which hands both on. Begin logs the call, applies the rules and checks the connection;
 * when it returns true the call has already failed. Otherwise the caller consults the override
 * methods while producing output and ends with Finish or Fail.
 */
#include "sim/frame/CallFrame.h"

#include <cstring>

#include "sim/bench/CallCost.h"
#include "sim/frame/Simulator.h"

namespace vesksim {

CallFrame::CallFrame(uint32_t service, uint32_t slot) {
  site_.service = service;
  site_.slot = slot;
  call_.service = service;
  call_.slot = slot;
  call_.deviceId = VESK_INVALID_DEVICE_ID;
  // Shows in the log that the call has started but not ended; SetResult replaces it later.
  call_.result = VESKSIM_RESULT_PENDING;
  call_.thread = CurrentThreadNumber();
}

CallFrame::~CallFrame() {
  // Covers a frame that is left without Finish or Fail, so its log entry does not stay pending.
  if (begun_ && !finished_) Simulator::Get().log.SetResult(logIndex_, result_);
}

CallFrame& CallFrame::Device(uint32_t deviceId) {
  site_.deviceId = deviceId;
  call_.deviceId = deviceId;
  return *this;
}

CallFrame& CallFrame::Text(const char* text) {
  site_.text = text ? std::string(text) : std::string();
  if (text) {
    // The log gets a shortened copy, while rules match against the full text. strncpy does not
    // terminate a text that fills the array, hence the next line.
    std::strncpy(call_.text, text, sizeof(call_.text) - 1);
    call_.text[sizeof(call_.text) - 1] = '\0';
  }
  return *this;
}

CallFrame& CallFrame::Msr(uint32_t msr) {
  site_.msr = msr;
  return *this;
}

CallFrame& CallFrame::Args(std::initializer_list<uint64_t> args) {
  for (uint64_t arg : args) {
    // Six arguments fit into the log record; further ones are dropped. Repeated calls continue
    // where the last one stopped.
    if (argCount_ < 6) call_.args[argCount_++] = arg;
  }
  return *this;
}

bool CallFrame::Begin(bool needsConnection) {
  cost_.Count();
  Simulator& sim = Simulator::Get();
  begun_ = true;
  // Logged first, because Fail below needs the index to store its result.
  logIndex_ = sim.log.Append(call_);
  RuleDecision decision = sim.rules.Evaluate(site_);
  sim.rules.PassTimings(decision.timings);
  if (decision.outcome) {
    if (decision.outcome->action == VESKSIM_ACTION_FAIL) {
      Fail(decision.outcome->error, decision.outcome->message, decision.outcome->nullMessage);
      return true;
    }
    // Kept for the override methods, which the caller asks later.
    outcome_ = decision.outcome;
  }
  // Checked after the rules, so a failing rule wins over the disconnected error and rules are
  // evaluated even without a connection.
  if (needsConnection && !sim.IsConnected()) {
    Fail(VESK_E_DISCONNECTED, {}, false);
    return true;
  }
  return false;
}

std::optional<uint64_t> CallFrame::OutputOverride() const {
  if (outcome_ && outcome_->action == VESKSIM_ACTION_SET_OUTPUT) return outcome_->value;
  return std::nullopt;
}

// The pointer refers into this frame and must not be used after it is gone.
const std::string* CallFrame::TextOverride() const {
  if (outcome_ && outcome_->action == VESKSIM_ACTION_SET_OUTPUT) return &outcome_->text;
  return nullptr;
}

bool CallFrame::SkipOutput() const {
  return outcome_ && outcome_->action == VESKSIM_ACTION_SKIP_OUTPUT;
}

bool CallFrame::NullTable() const {
  return outcome_ && outcome_->action == VESKSIM_ACTION_NULL_TABLE;
}

VESK_ERROR CallFrame::Fail(VESK_ERROR error, const std::string& text, bool nullText) {
  Simulator::Get().errors.Record(error, text, nullText);
  result_ = error;
  finished_ = true;
  Simulator::Get().log.SetResult(logIndex_, error);
  return error;
}

// Errors go through Fail so that their text is recorded; success leaves the recorded error alone.
VESK_ERROR CallFrame::Finish(VESK_ERROR error, const std::string& text) {
  if (error != 0) return Fail(error, text, false);
  result_ = 0;
  finished_ = true;
  Simulator::Get().log.SetResult(logIndex_, 0);
  return 0;
}

// Evaluates the rules for one item of a call that handles several. The copy keeps service, slot
// and device but replaces text and MSR, even with nothing. The outcome is only returned, not
// stored or logged, so the caller has to apply it.
std::optional<RuleOutcome> CallFrame::ItemOutcome(uint32_t index, const char* text,
                                                  std::optional<uint32_t> msr) const {
  CallSite item = site_;
  item.tokenIndex = index;
  item.text = text ? std::optional<std::string>(text) : std::nullopt;
  item.msr = msr;
  RuleDecision decision = Simulator::Get().rules.Evaluate(item);
  Simulator::Get().rules.PassTimings(decision.timings);
  return decision.outcome;
}

}  // namespace vesksim
