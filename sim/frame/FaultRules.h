#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/VeskSimControl.h"

namespace vesksim {

// What one call (or one item of a batch) offers to the rules' predicates.
struct CallSite {
  uint32_t service = 0;
  uint32_t slot = 0;
  uint32_t deviceId = VESK_INVALID_DEVICE_ID;
  std::optional<std::string> text;
  std::optional<uint32_t> msr;
  std::optional<uint32_t> tokenIndex;  // set for batch items only
};

// The outcome a rule imposes on a call.
struct RuleOutcome {
  uint32_t action = 0;
  uint32_t error = 0;
  std::string message;
  bool nullMessage = false;
  uint64_t value = 0;
  std::string text;
};

// A delay or gate to pass before the call goes on.
struct RuleTiming {
  uint32_t ruleId = 0;
  uint32_t action = 0;
  uint32_t delayMs = 0;
};

struct RuleDecision {
  std::vector<RuleTiming> timings;
  std::optional<RuleOutcome> outcome;
};

// The rules the tests install. Matching and counting happen under the rules' lock; delays and
// gates are passed afterwards by the caller with no lock of the simulator held.
class FaultRules {
 public:
  uint32_t Add(const VeskSim_Rule& rule);
  void Remove(uint32_t id);
  // Drops every rule and releases every caller blocked at a gate.
  void Clear();
  uint32_t Hits(uint32_t id) const;

  RuleDecision Evaluate(const CallSite& site);

  // Passes the delays and gates of a decision.
  void PassTimings(const std::vector<RuleTiming>& timings);

  void Release(uint32_t id);
  bool WaitUntilBlocked(uint32_t id, uint32_t count, uint32_t timeoutMs);
  uint32_t Blocked(uint32_t id) const;

 private:
  struct Rule {
    uint32_t id = 0;
    VeskSim_Rule definition{};
    uint32_t matches = 0;  // calls that met every predicate but the nth
    uint32_t hits = 0;
    bool released = false;  // gates: opened by the test
    uint32_t blocked = 0;   // gates: callers waiting now
  };
  bool Matches(Rule& rule, const CallSite& site);
  Rule* Find(uint32_t id);
  const Rule* Find(uint32_t id) const;

  mutable std::mutex mutex_;  // guards rules_ and nextId_; leaf lock (the gate waits release it)
  std::condition_variable changed_;  // a gate opened, a caller blocked or rules were cleared
  std::vector<Rule> rules_;
  uint32_t nextId_ = 1;
  uint64_t clearGeneration_ = 0;  // lets a blocked caller see that its gate went away
};

}  // namespace vesksim
