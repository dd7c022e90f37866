/*
 * Decides which rules apply to a call and holds callers at delays and gates. Evaluate walks the
 * rules in the order they were added, collects every matching delay and gate, and takes the first
 * matching outcome. The caller then gives the timings to PassTimings, which sleeps or waits on
 * changed_ until the gate is released, removed or cleared. Rules are named by id between these
 * steps, because the vector may change whenever the lock is free.
 */
#include "sim/frame/FaultRules.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vesksim {

uint32_t FaultRules::Add(const VeskSim_Rule& rule) {
  std::lock_guard lock(mutex_);
  Rule added;
  // Ids keep counting across Clear, so an old id cannot find a newer rule.
  added.id = nextId_++;
  added.definition = rule;
  // The text and the message are later read as C strings, so a caller's unterminated array must be
  // cut here.
  added.definition.text[sizeof(added.definition.text) - 1] = '\0';
  added.definition.message[sizeof(added.definition.message) - 1] = '\0';
  rules_.push_back(added);
  return added.id;
}

void FaultRules::Remove(uint32_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(rules_, [id](const Rule& rule) { return rule.id == id; });
  // A caller blocked at this gate wakes, no longer finds the rule and goes on.
  changed_.notify_all();
}

void FaultRules::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  ++clearGeneration_;
  changed_.notify_all();
}

uint32_t FaultRules::Hits(uint32_t id) const {
  std::lock_guard lock(mutex_);
  const Rule* rule = Find(id);
  return rule ? rule->hits : 0;
}

FaultRules::Rule* FaultRules::Find(uint32_t id) {
  for (auto& rule : rules_) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

const FaultRules::Rule* FaultRules::Find(uint32_t id) const {
  for (const auto& rule : rules_) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

bool FaultRules::Matches(Rule& rule, const CallSite& site) {
  const VeskSim_Rule& definition = rule.definition;
  if (definition.service != VESKSIM_ANY && definition.service != site.service) return false;
  if (definition.slot != VESKSIM_ANY && definition.slot != site.slot) return false;
  // A batch item is matched only by rules with an item predicate (token, register name or MSR);
  // a rule that names a token matches batch items only.
  constexpr uint32_t kItemPredicates = VESKSIM_MATCH_TOKEN | VESKSIM_MATCH_TEXT | VESKSIM_MATCH_MSR;
  if (site.tokenIndex ? (definition.match & kItemPredicates) == 0
                      : (definition.match & VESKSIM_MATCH_TOKEN)) {
    return false;
  }
  // The check above has turned away token rules for sites without a tokenIndex, so the dereference
  // has a value.
  if ((definition.match & VESKSIM_MATCH_TOKEN) && *site.tokenIndex != definition.tokenIndex)
    return false;
  if ((definition.match & VESKSIM_MATCH_DEVICE) && site.deviceId != definition.deviceId)
    return false;
  if ((definition.match & VESKSIM_MATCH_TEXT) && (!site.text || *site.text != definition.text))
    return false;
  if ((definition.match & VESKSIM_MATCH_MSR) && (!site.msr || *site.msr != definition.msr))
    return false;
  // A spent rule leaves before the nth counter below, so it stops counting matches too.
  if (definition.times != VESKSIM_TIMES_ALWAYS &&
      rule.hits >= static_cast<uint32_t>(definition.times)) {
    return false;
  }
  // With nth = 3 the first two matches only count, the third fires and the fourth does not, so
  // such a rule fires once. This changes the rule, so Matches must run just once per rule and
  // site.
  if (definition.match & VESKSIM_MATCH_NTH) {
    ++rule.matches;
    if (rule.matches != definition.nth) return false;
  }
  if ((definition.action == VESKSIM_ACTION_GATE) && rule.released) return false;
  return true;
}

RuleDecision FaultRules::Evaluate(const CallSite& site) {
  std::lock_guard lock(mutex_);
  RuleDecision decision;
  for (auto& rule : rules_) {
    const uint32_t action = rule.definition.action;
    const bool timing = action == VESKSIM_ACTION_DELAY || action == VESKSIM_ACTION_GATE;
    // Once an outcome is chosen, later outcome rules are not consulted (and not counted).
    if (!timing && decision.outcome) continue;
    if (!Matches(rule, site)) continue;
    ++rule.hits;
    if (timing) {
      decision.timings.push_back({rule.id, action, rule.definition.delayMs});
    } else {
      RuleOutcome outcome;
      outcome.action = action;
      outcome.error = rule.definition.error;
      outcome.message = rule.definition.message;
      outcome.nullMessage = rule.definition.nullMessage != 0;
      outcome.value = rule.definition.value;
      outcome.text = rule.definition.text;
      decision.outcome = outcome;
    }
  }
  return decision;
}

void FaultRules::PassTimings(const std::vector<RuleTiming>& timings) {
  for (const auto& timing : timings) {
    if (timing.action == VESKSIM_ACTION_DELAY) {
      // The simulated library is slow here: the caller waits with no simulator lock held.
      std::this_thread::sleep_for(std::chrono::milliseconds(timing.delayMs));
      continue;
    }
    std::unique_lock lock(mutex_);
    Rule* rule = Find(timing.ruleId);
    // The rule may have been removed or its gate opened since Evaluate gave up the lock.
    if (rule == nullptr || rule->released) continue;
    ++rule->blocked;
    changed_.notify_all();
    const uint64_t generation = clearGeneration_;
    const uint32_t id = timing.ruleId;
    // The wait gives up mutex_, and an Add or Remove meanwhile can move the rules, so the pointer
    // found above must not be used again. The predicate looks the rule up by id each time.
    changed_.wait(lock, [&] {
      const Rule* current = Find(id);
      return current == nullptr || current->released || clearGeneration_ != generation;
    });
    if (Rule* current = Find(id)) --current->blocked;
  }
}

void FaultRules::Release(uint32_t id) {
  std::lock_guard lock(mutex_);
  // Nothing sets this back: callers already waiting go on, and the gate stops matching later
  // calls.
  if (Rule* rule = Find(id)) rule->released = true;
  changed_.notify_all();
}

bool FaultRules::WaitUntilBlocked(uint32_t id, uint32_t count, uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  // An id without a rule keeps the predicate false, so the call waits out the timeout and returns
  // false.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    const Rule* rule = Find(id);
    return rule != nullptr && rule->blocked >= count;
  });
}

uint32_t FaultRules::Blocked(uint32_t id) const {
  std::lock_guard lock(mutex_);
  const Rule* rule = Find(id);
  return rule ? rule->blocked : 0;
}

}  // namespace vesksim
