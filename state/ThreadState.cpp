#include "state/ThreadState.h"

#include <algorithm>
#include <cstring>

namespace KOLTVESK {

namespace {

constexpr std::size_t kTextBufferSize = sizeof(kolt_s_thread_state::name);
static_assert(sizeof(kolt_s_thread_state::stateText) == kTextBufferSize);
static_assert(ThreadState::kMaxTextLength + 1 == kTextBufferSize);

// Writes at most kMaxTextLength characters of text and zero-fills the rest of the buffer, so
// that no stale bytes of an older text survive behind the terminator.
void StoreText(char (&buffer)[kTextBufferSize], std::string_view text) {
  const std::size_t length = std::min(text.size(), ThreadState::kMaxTextLength);
  std::memcpy(buffer, text.data(), length);
  std::memset(buffer + length, 0, kTextBufferSize - length);
}

// Copies a text buffer whole, with the terminator after kMaxTextLength characters forced: the
// text itself is the same as StoreText(LoadText(source)) would store, and the bytes behind it are
// the source's (zero when it was written by StoreText), in one pass over the buffer.
void CopyText(char (&destination)[kTextBufferSize], const char (&source)[kTextBufferSize]) {
  std::memcpy(destination, source, ThreadState::kMaxTextLength);
  destination[ThreadState::kMaxTextLength] = '\0';
}

// A buffer that some writer filled without a terminator still reads as at most its first
// kMaxTextLength characters.
std::string_view LoadText(const char (&buffer)[kTextBufferSize]) {
  return std::string_view(buffer, strnlen(buffer, ThreadState::kMaxTextLength));
}

}  // namespace

ThreadState::ThreadState() : threadInfo{} {}

ThreadState::ThreadState(const ThreadState& other) : ThreadState() {
  *this = other;
}

ThreadState& ThreadState::operator=(const ThreadState& other) {
  if (this != &other) {
    did = other.did;
    threadIndex = other.threadIndex;
    processorType = other.processorType;
    coreClass = other.coreClass;
    runState = other.runState;
    koltBreakpointId = other.koltBreakpointId;
    deviceType = other.deviceType;
    is64Bit = other.is64Bit;
    changed = other.changed;
    wasUnavailable = other.wasUnavailable;
    powered = other.powered;
    inReset = other.inReset;
    reconfiguring = other.reconfiguring;
    populated = other.populated;
    initializationFailed = other.initializationFailed;
    haltRegisters = other.haltRegisters;

    CopyText(threadInfo.name, other.threadInfo.name);
    CopyText(threadInfo.stateText, other.threadInfo.stateText);
    threadInfo.threadIndex = other.threadInfo.threadIndex;
    std::memcpy(&threadInfo.pc, &other.threadInfo.pc, sizeof(threadInfo.pc));
    threadInfo.pcValid = other.threadInfo.pcValid;
    threadInfo.breakCause = other.threadInfo.breakCause;
    threadInfo.executionMode = other.threadInfo.executionMode;
  }
  threadInfo.next = nullptr;
  return *this;
}

void ThreadState::SetName(std::string_view name) {
  StoreText(threadInfo.name, name);
}

void ThreadState::SetStateText(std::string_view text) {
  StoreText(threadInfo.stateText, text);
}

std::string_view ThreadState::Name() const {
  return LoadText(threadInfo.name);
}

std::string_view ThreadState::StateText() const {
  return LoadText(threadInfo.stateText);
}

}  // namespace KOLTVESK
