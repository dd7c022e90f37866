/*
 * Answers target-control calls from state held in memory. An operation takes lock_, writes its
 * call out as text and hands that to Record, which logs it and looks for a matching script; a
 * scripted result or exception ends the call before target state changes. Otherwise register and
 * MSR calls work on the current thread, and memory calls on two memories that the threads share. A
 * SELECT command moves the current thread and so redirects the calls that follow. The setters and
 * getters for tests take the same lock but bypass the log and the scripts.
 */
#include "tests/support/FakeKOLT.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

namespace {

std::string Hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

// Only kind, offset and size enter the text, so a script or an expected call cannot tell addresses
// apart by anything else.
std::string AddressText(const s_KOLTaddr& address, uint32_t size) {
  return std::to_string(address.kind) + ":" + Hex(address.offset) + "," + std::to_string(size);
}

std::string RequestText(const kolt_struct_s_kuextreg& request) {
  if (request.Instruction == KOLT_KUEXT_MSR) {
    return "msr " + Hex(request.msr.msrIndex);
  }
  return "instruction " + std::to_string(request.Instruction);
}

const char* CommandName(kolt_e_hwthreadcmd command) {
  switch (command) {
    case KOLT_HWTHREAD_SELECT:
      return "SELECT";
    case KOLT_HWTHREAD_GETCURRENT:
      return "GETCURRENT";
    case KOLT_HWTHREAD_GETCOUNT:
      return "GETCOUNT";
    case KOLT_HWTHREAD_GETALL:
      return "GETALL";
  }
  return "UNKNOWN";
}

// A key with a parenthesis must equal the whole text; a bare name must end exactly where the
// text's parenthesis begins. For ReadMem(0:0x10,4), the key ReadMem matches because the character
// at index 7 is the parenthesis, while Read does not, having M at index 4.
bool KeyMatches(const std::string& key, const std::string& text) {
  if (key.find('(') == std::string::npos) {
    return text.compare(0, key.size(), key) == 0 && text.size() > key.size() &&
           text[key.size()] == '(';
  }
  return key == text;
}

}  // namespace

// Thread 0 is current at the start. With a count of 0, register and MSR accesses throw
// std::out_of_range, since they look the thread up with at().
FakeKOLT::FakeKOLT(uint32_t threadCount) : threads_(threadCount) {
  for (uint32_t i = 0; i < threadCount; ++i) {
    threads_[i].name = "thread" + std::to_string(i);
  }
}

// --- target state ---

void FakeKOLT::SetRegister(kolt_e_regid id, uint64_t value) {
  std::lock_guard guard(lock_);
  threads_.at(current_).registers[id] = value;
}

void FakeKOLT::SetRegisters(const std::map<kolt_e_regid, uint64_t>& values) {
  std::lock_guard guard(lock_);
  // One lock covers the whole map, so an operation on another thread sees none of the new values
  // or all of them.
  for (const auto& [id, value] : values) {
    threads_.at(current_).registers[id] = value;
  }
}

void FakeKOLT::SetRegisterOn(uint32_t thread, kolt_e_regid id, uint64_t value) {
  std::lock_guard guard(lock_);
  threads_.at(thread).registers[id] = value;
}

uint64_t FakeKOLT::RegisterValue(kolt_e_regid id) const {
  std::lock_guard guard(lock_);
  const auto& registers = threads_.at(current_).registers;
  // find keeps the lookup from adding an entry; a missing register gives 0, the same answer as
  // ReadRegister.
  const auto at = registers.find(id);
  return at == registers.end() ? 0 : at->second;
}

void FakeKOLT::SetMsr(uint32_t index, uint64_t value) {
  std::lock_guard guard(lock_);
  threads_.at(current_).msrs[index] = value;
}

uint64_t FakeKOLT::MsrValue(uint32_t thread, uint32_t index) const {
  std::lock_guard guard(lock_);
  const auto& msrs = threads_.at(thread).msrs;
  const auto at = msrs.find(index);
  return at == msrs.end() ? 0 : at->second;
}

uint32_t FakeKOLT::CurrentThread() const {
  std::lock_guard guard(lock_);
  return current_;
}

uint32_t FakeKOLT::ThreadCount() const {
  std::lock_guard guard(lock_);
  return static_cast<uint32_t>(threads_.size());
}

// --- scripts and the call log ---

void FakeKOLT::FailCall(const std::string& call, kolt_e_ret result, uint32_t skip,
                        std::optional<uint32_t> thread) {
  std::lock_guard guard(lock_);
  // Scripts stay for the life of the fake, and Record tries them in this order, so where two could
  // answer the same call the earlier one wins.
  scripts_.push_back({call, skip, thread, Action::Result, result, std::nullopt});
}

void FakeKOLT::ThrowOnCall(const std::string& call, const KOLTStdException& exception,
                           uint32_t skip) {
  std::lock_guard guard(lock_);
  scripts_.push_back({call, skip, std::nullopt, Action::KoltException, KOLT_FAILED, exception});
}

void FakeKOLT::ThrowRuntimeErrorOnCall(const std::string& call, uint32_t skip) {
  std::lock_guard guard(lock_);
  scripts_.push_back({call, skip, std::nullopt, Action::RuntimeError, KOLT_FAILED, std::nullopt});
}

std::vector<std::string> FakeKOLT::Calls() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> texts;
  for (const FakeCall& call : calls_) {
    texts.push_back(call.text);
  }
  return texts;
}

std::vector<std::string> FakeKOLT::CallsWithThreads() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> texts;
  for (const FakeCall& call : calls_) {
    // The thread is the one current before the call took effect: selecting thread 2 from thread 0
    // reads HardwareThreadCommand(SELECT 2)@0.
    texts.push_back(call.text + "@" + std::to_string(call.thread));
  }
  return texts;
}

std::vector<std::string> FakeKOLT::CallsOf(const std::string& operation) const {
  std::lock_guard guard(lock_);
  std::vector<std::string> texts;
  for (const FakeCall& call : calls_) {
    if (KeyMatches(operation, call.text)) {
      texts.push_back(call.text);
    }
  }
  return texts;
}

// Empties the log only; scripts and what is left of their skip counts stay.
void FakeKOLT::ClearCalls() {
  std::lock_guard guard(lock_);
  calls_.clear();
}

std::optional<kolt_e_ret> FakeKOLT::Record(const std::string& text) {
  // Logged before any script is tried, so calls that are made to fail or throw appear too.
  calls_.push_back({text, current_});
  for (Script& script : scripts_) {
    if (!KeyMatches(script.key, text) || (script.thread && *script.thread != current_)) {
      continue;
    }
    if (script.skip > 0) {
      // A skipped call is still offered to the later scripts. With skip 2, the first two matching
      // calls pass and the third is answered. A call answered by an earlier script does not get
      // here and leaves this count unchanged.
      --script.skip;
      continue;
    }
    switch (script.action) {
      case Action::Result:
        return script.result;
      case Action::KoltException:
        throw *script.exception;
      case Action::RuntimeError:
        throw std::runtime_error("scripted failure of " + text);
    }
  }
  return std::nullopt;
}

// --- access functions for the static operations ---

RegisterReader FakeKOLT::Reader() {
  // The qualified name calls this class's version even if a subclass overrides it. The function
  // holds a bare pointer to the fake and must not outlive it; the three below work the same way.
  return
      [this](kolt_e_regid id, kolt_u_regval* value) { return FakeKOLT::ReadRegister(id, value); };
}

RegisterWriter FakeKOLT::Writer() {
  return
      [this](kolt_e_regid id, kolt_u_regval* value) { return FakeKOLT::WriteRegister(id, value); };
}

ExtendedRegisterReader FakeKOLT::ExtendedReader() {
  return [this](kolt_struct_s_kuextreg* request, kolt_u_regval* value) {
    return FakeKOLT::ReadKUExtendedRegister(request, value);
  };
}

MemoryReader FakeKOLT::MemReader() {
  return [this](s_KOLTaddr* address, uint8_t* buffer, uint32_t size) {
    return FakeKOLT::ReadMem(address, buffer, size);
  };
}

// --- the operations ---

kolt_e_ret FakeKOLT::Connect(kolt_s_con* /*block*/) {
  std::lock_guard guard(lock_);
  return Record("Connect()").value_or(KOLT_OK);
}

kolt_e_ret FakeKOLT::DisConnect() {
  std::lock_guard guard(lock_);
  return Record("DisConnect()").value_or(KOLT_OK);
}

kolt_e_ret FakeKOLT::ReadRegister(kolt_e_regid id, kolt_u_regval* value) {
  std::lock_guard guard(lock_);
  if (auto scripted = Record("ReadRegister(" + std::to_string(id) + ")")) {
    return *scripted;
  }
  const auto& registers = threads_.at(current_).registers;
  const auto at = registers.find(id);
  *value = kolt_u_regval{};
  value->u64 = at == registers.end() ? 0 : at->second;
  return KOLT_OK;
}

kolt_e_ret FakeKOLT::WriteRegister(kolt_e_regid id, kolt_u_regval* value) {
  std::lock_guard guard(lock_);
  // The value is part of the text, so a script can pick out one particular write. A scripted write
  // does not reach the register.
  if (auto scripted = Record("WriteRegister(" + std::to_string(id) + "=" + Hex(value->u64) + ")")) {
    return *scripted;
  }
  threads_.at(current_).registers[id] = value->u64;
  return KOLT_OK;
}

// Ports have no stored state: an unscripted read gives 0 whatever was written before.
kolt_e_ret FakeKOLT::ReadPort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) {
  std::lock_guard guard(lock_);
  if (auto scripted = Record("ReadPort(" + Hex(port->offset) + "," + std::to_string(width) + ")")) {
    return *scripted;
  }
  *value = kolt_u_regval{};
  return KOLT_OK;
}

kolt_e_ret FakeKOLT::WritePort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) {
  std::lock_guard guard(lock_);
  return Record("WritePort(" + Hex(port->offset) + "," + std::to_string(width) + "=" +
                Hex(value->u64) + ")")
      .value_or(KOLT_OK);
}

FakeMemory* FakeKOLT::MemoryOf(uint32_t kind) {
  switch (kind) {
    case KOLT_ADDR_LINEAR:
    case KOLT_ADDR_SEGMENT_OFFSET:
      return &linear;
    case KOLT_ADDR_PHYSICAL:
      return &physical;
    default:
      return nullptr;
  }
}

kolt_e_ret FakeKOLT::ReadMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) {
  std::lock_guard guard(lock_);
  if (auto scripted = Record("ReadMem(" + AddressText(*address, size) + ")")) {
    return *scripted;
  }
  FakeMemory* memory = MemoryOf(address->kind);
  // The call is already in the log when an unsupported kind is refused.
  if (memory == nullptr) {
    return KOLT_FAILED;
  }
  const std::vector<uint8_t> bytes = memory->Read(address->offset, size);
  // For size 0 the vector's data() may be null, which memcpy does not allow even when it copies
  // nothing.
  if (size != 0) {
    std::memcpy(buffer, bytes.data(), size);
  }
  return KOLT_OK;
}

kolt_e_ret FakeKOLT::WriteMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) {
  std::lock_guard guard(lock_);
  if (auto scripted = Record("WriteMem(" + AddressText(*address, size) + ")")) {
    return *scripted;
  }
  FakeMemory* memory = MemoryOf(address->kind);
  if (memory == nullptr) {
    return KOLT_FAILED;
  }
  memory->Write(address->offset, std::vector<uint8_t>(buffer, buffer + size));
  return KOLT_OK;
}

// Run control is logged and nothing more: registers, memory and the current thread stay as they
// were, so a test sets up the state after a stop or step itself.
kolt_e_ret FakeKOLT::Stop() {
  std::lock_guard guard(lock_);
  return Record("Stop()").value_or(KOLT_OK);
}

kolt_e_ret FakeKOLT::Go(s_KOLTaddr* /*notRead*/) {
  std::lock_guard guard(lock_);
  return Record("Go()").value_or(KOLT_OK);
}

kolt_e_ret FakeKOLT::Step(uint32_t count, uint32_t /*notRead*/, kolt_e_wstep kind) {
  std::lock_guard guard(lock_);
  return Record("Step(" + std::to_string(count) + "," + std::to_string(kind) + ")")
      .value_or(KOLT_OK);
}

kolt_e_ret FakeKOLT::Status(kolt_s_state* /*status*/) {
  std::lock_guard guard(lock_);
  return Record("Status()").value_or(KOLT_OK);
}

kolt_e_ret FakeKOLT::Abort() {
  std::lock_guard guard(lock_);
  return Record("Abort()").value_or(KOLT_OK);
}

kolt_e_ret FakeKOLT::Reset(kolt_s_reset reset) {
  std::lock_guard guard(lock_);
  return Record("Reset(" + std::to_string(reset.type) + ")").value_or(KOLT_OK);
}

kolt_e_ret FakeKOLT::SetBreakPoint(kolt_s_bpdesc* /*description*/, kolt_s_task* /*task*/,
                                   uint32_t /*flag*/, uint32_t* /*breakpointId*/,
                                   kolt_s_bpinfo* /*info*/) {
  // No id is handed out; the caller's breakpointId keeps its value.
  std::lock_guard guard(lock_);
  return Record("SetBreakPoint()").value_or(KOLT_OK);
}

kolt_e_ret FakeKOLT::ClearBreakPoint(kolt_e_bpkind /*kind*/, uint32_t breakpointId) {
  std::lock_guard guard(lock_);
  return Record("ClearBreakPoint(" + std::to_string(breakpointId) + ")").value_or(KOLT_OK);
}

void FakeKOLT::FillRecord(uint32_t thread, kolt_s_thread_state* record) const {
  // Saved because clearing the record would cut the list that GETALL is walking.
  kolt_s_thread_state* next = record->next;
  *record = kolt_s_thread_state{};
  record->next = next;
  // Copies at most one character less than the field holds; the last byte is 0 from the clearing
  // above, so a long name is cut but still terminated.
  std::strncpy(record->name, threads_[thread].name.c_str(), sizeof record->name - 1);
  record->threadIndex = thread;
}

kolt_e_ret FakeKOLT::HardwareThreadCommand(kolt_e_hwthreadcmd command,
                                           kolt_s_thread_state* record) {
  std::lock_guard guard(lock_);
  std::string text = std::string("HardwareThreadCommand(") + CommandName(command);
  if (command == KOLT_HWTHREAD_SELECT) {
    text += " " + std::to_string(record->threadIndex);
  }
  if (auto scripted = Record(text + ")")) {
    return *scripted;
  }
  switch (command) {
    case KOLT_HWTHREAD_SELECT:
      // Refusing an index past the end keeps current_ valid for the at() lookups elsewhere.
      if (record->threadIndex >= threads_.size()) {
        return KOLT_FAILED;
      }
      current_ = record->threadIndex;
      return KOLT_OK;
    case KOLT_HWTHREAD_GETCURRENT:
      FillRecord(current_, record);
      return KOLT_OK;
    case KOLT_HWTHREAD_GETCOUNT:
      record->threadIndex = static_cast<uint32_t>(threads_.size());
      return KOLT_OK;
    case KOLT_HWTHREAD_GETALL: {
      kolt_s_thread_state* at = record;
      // Stops at the end of the threads or of the caller's list, whichever comes first: with four
      // threads and two linked records, threads 0 and 1 are reported.
      for (uint32_t i = 0; i < threads_.size() && at != nullptr; ++i, at = at->next) {
        FillRecord(i, at);
      }
      return KOLT_OK;
    }
  }
  return KOLT_FAILED;
}

kolt_e_ret FakeKOLT::ReadKUExtendedRegister(kolt_struct_s_kuextreg* request, kolt_u_regval* value) {
  std::lock_guard guard(lock_);
  if (auto scripted = Record("ReadKUExtendedRegister(" + RequestText(*request) + ")")) {
    return *scripted;
  }
  *value = kolt_u_regval{};
  // Requests other than MSR succeed with a value of 0.
  if (request->Instruction == KOLT_KUEXT_MSR) {
    const auto& msrs = threads_.at(current_).msrs;
    const auto at = msrs.find(request->msr.msrIndex);
    value->u64 = at == msrs.end() ? 0 : at->second;
  }
  return KOLT_OK;
}

kolt_e_ret FakeKOLT::WriteKUExtendedRegister(kolt_struct_s_kuextreg* request,
                                             kolt_u_regval* value) {
  std::lock_guard guard(lock_);
  if (auto scripted = Record("WriteKUExtendedRegister(" + RequestText(*request) + "=" +
                             Hex(value->u64) + ")")) {
    return *scripted;
  }
  // Other requests are accepted and their value is dropped.
  if (request->Instruction == KOLT_KUEXT_MSR) {
    threads_.at(current_).msrs[request->msr.msrIndex] = value->u64;
  }
  return KOLT_OK;
}
