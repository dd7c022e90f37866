/*
 * Turns event callbacks into SeenEvent values that a test can inspect later. Each callback copies
 * what it needs out of the record, finds its recorder through the user value and hands the copy to
 * Record, which appends it under the mutex on the delivering thread. Readers get copies of the
 * list, so they can go through it while events still arrive. The user value is the recorder's own
 * address, so a recorder has to outlive its subscriptions.
 */
#include "tests/sim/EventRecorder.h"

namespace {

// Keeps null apart from an empty string: null gives no value, "" gives a present but empty text.
std::optional<std::string> Text(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

SeenEvent Seen(uint32_t kind, bool nullRecord, uint64_t user) {
  SeenEvent seen;
  seen.kind = kind;
  seen.nullRecord = nullRecord;
  seen.user = user;
  return seen;
}

// A user value of 0 becomes a null pointer, which the callbacks test before recording, so such an
// event is dropped.
EventRecorder* From(uint64_t user) {
  return reinterpret_cast<EventRecorder*>(user);
}

void OnTarget(const VESK_TargetEvent* e, VESK_UINT64 user) {
  SeenEvent seen = Seen(0, e == nullptr, user);
  if (e) {
    seen.type = e->type;
    seen.text1 = Text(e->currentState);
    // The count is used only with a non-null array; a null array leaves the list empty whatever
    // numDids says.
    if (e->dids) seen.dids.assign(e->dids, e->dids + e->numDids);
  }
  if (From(user)) From(user)->Record(seen);
}

void OnMessage(const VESK_MessageEvent* e, VESK_UINT64 user) {
  SeenEvent seen = Seen(1, e == nullptr, user);
  if (e) seen.text1 = Text(e->text);
  if (From(user)) From(user)->Record(seen);
}

void OnRunControl(const VESK_RunControlEvent* e, VESK_UINT64 user) {
  SeenEvent seen = Seen(2, e == nullptr, user);
  if (e) {
    seen.type = e->type;
    seen.did = e->did;
    seen.breakpointId = e->breakpointId;
    seen.text1 = Text(e->breakName);
    seen.text2 = Text(e->breakType);
  }
  if (From(user)) From(user)->Record(seen);
}

void OnBreakState(const VESK_BreakStateChangeEvent* e, VESK_UINT64 user) {
  SeenEvent seen = Seen(3, e == nullptr, user);
  if (e) {
    seen.type = e->type;
    seen.text1 = Text(e->breakName);
    seen.text2 = Text(e->currentBreakState);
  }
  if (From(user)) From(user)->Record(seen);
}

void OnReconfiguration(const VESK_ReconfigurationEvent* e, VESK_UINT64 user) {
  SeenEvent seen = Seen(4, e == nullptr, user);
  if (e) {
    seen.type = e->type;
    // There is no device in this field: it carries the flag, so that tests can check it without
    // another member.
    seen.did = e->devicesHaveChanged;
  }
  if (From(user)) From(user)->Record(seen);
}

const Service_Event* Table() {
  void* table = nullptr;
  VESK_GetService(VESK_SERVICE_EVENT, &table);
  return static_cast<const Service_Event*>(table);
}

}  // namespace

// Results are ignored, so one refused subscription does not stop the others. Tests that fail the
// n-th call rely on this order, in which run control is third.
void EventRecorder::SubscribeAll() {
  const auto* events = Table();
  const auto user = reinterpret_cast<uint64_t>(this);
  events->SubscribeTargetEvents(&OnTarget, user);
  events->SubscribeMessageEvents(&OnMessage, user);
  events->SubscribeRunControlEvents(&OnRunControl, user);
  events->SubscribeBreakStateChangeEvents(&OnBreakState, user);
  events->SubscribeReconfigurationEvents(&OnReconfiguration, user);
}

// Callbacks are removed by function address alone; the recorder's address plays no part in the
// call.
void EventRecorder::UnsubscribeAll() {
  const auto* events = Table();
  events->UnsubscribeTargetEvents(&OnTarget);
  events->UnsubscribeMessageEvents(&OnMessage);
  events->UnsubscribeRunControlEvents(&OnRunControl);
  events->UnsubscribeBreakStateChangeEvents(&OnBreakState);
  events->UnsubscribeReconfigurationEvents(&OnReconfiguration);
}

void EventRecorder::Record(SeenEvent event) {
  // Taken here because this runs on the delivering thread; a value already in the event is
  // overwritten.
  event.thread = VeskSim_CurrentThreadNumber();
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
  added_.notify_all();
}

std::vector<SeenEvent> EventRecorder::Events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SeenEvent> EventRecorder::RunControl() {
  std::vector<SeenEvent> runControl;
  // Events() takes the lock and returns a copy, so the filter runs unlocked. Holding mutex_ around
  // this call would deadlock, since the mutex is not recursive.
  for (const auto& event : Events()) {
    if (event.kind == 2) runControl.push_back(event);
  }
  return runControl;
}

bool EventRecorder::WaitFor(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is tested before any waiting, so events that arrived earlier count and a call
  // with n already reached returns at once.
  return added_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
}

void EventRecorder::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}
