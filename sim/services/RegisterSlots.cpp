// Register service (9): registers by the library's names, MSRs, CPUID.
#include <vector>

#include "sim/frame/CallFrame.h"
#include "sim/frame/Guarded.h"
#include "sim/frame/Simulator.h"
#include "sim/frame/SlotStub.h"
#include "sim/services/Receipting.h"
#include "sim/services/ServiceTables.h"

namespace vesksim {

namespace {

constexpr uint32_t kService = VESK_SERVICE_REGISTER;
constexpr const char* kEferName = "efer";

// The default case covers every code but the two above, so this text suits only errors of the
// thread check. Register errors get their own messages.
const char* ThreadText(VESK_ERROR error) {
  switch (error) {
    case VESK_E_INVALID_DEVICE:
      return "The device is not a hardware thread";
    case VESK_E_DEVICE_RUNNING:
      return "The thread is running";
    default:
      return "The thread does not respond";
  }
}

// Builds a receipt with the number and its eight bytes, lowest first: 0x1234 gives 0x34, 0x12 and
// six zeros. There are eight bytes even for a 32-bit CPUID value.
Receipt ValueReceipt(uint64_t value) {
  Receipt receipt;
  receipt.value = value;
  for (int i = 0; i < 8; ++i) receipt.bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return receipt;
}

// The error stays in the receipt until a slot of the OperationReceipt service waits for it; the
// call that issues the receipt can still return 0.
Receipt FailedReceipt(VESK_ERROR error, std::string message) {
  Receipt receipt;
  receipt.error = error;
  receipt.message = std::move(message);
  return receipt;
}

// A register read: 0 and the value, or VESK_E_REGISTER_NOT_SUPPORTED. "efer" reads the MSR.
VESK_ERROR ReadNamed(const SimThread& thread, const std::string& name, uint64_t* value) {
  // "efer" is kept with the MSRs and not in the register file, so reading it by name and by MSR
  // number gives the same value. WriteRegister makes the same exception, and the two must stay in
  // step.
  if (name == kEferName) {
    auto found = thread.msrs.find(kEferMsr);
    if (found == thread.msrs.end()) return VESK_E_REGISTER_NOT_SUPPORTED;
    *value = found->second;
    return 0;
  }
  return thread.registers.Read(name, value) ? 0 : VESK_E_REGISTER_NOT_SUPPORTED;
}

// An MSR exists for a thread only if its map has an entry for it. A missing one is an error, not a
// zero.
VESK_ERROR ReadMsrValue(const SimThread& thread, uint32_t msr, uint64_t* value) {
  auto found = thread.msrs.find(msr);
  if (found == thread.msrs.end()) return VESK_E_REGISTER_NOT_SUPPORTED;
  *value = found->second;
  return 0;
}

VESK_ERROR ReadMsr(VESK_UINT32 did, VESK_UINT32 msr, VESK_RECEIPT* receipt) {
  CallFrame call(kService, 0);
  call.Device(did).Msr(msr).Args({msr}).Pointer(receipt);
  if (call.Begin()) return call.Result();
  if (receipt == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null receipt");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, ThreadText(error));
  uint64_t value = 0;
  error = ReadMsrValue(*thread, msr, &value);
  // A single read reports an unknown MSR as the result of the call and issues no receipt, unlike
  // ReadBatch, which puts the failure in the item's token.
  if (error != 0) return call.Finish(error, "Unknown MSR");
  *receipt = IssueReceipt(sim, ValueReceipt(value));
  return call.Finish(0);
}

VESK_ERROR WriteMsr(VESK_UINT32 did, VESK_UINT32 msr, const VESK_BitData* value,
                    VESK_RECEIPT* receipt) {
  CallFrame call(kService, 1);
  call.Device(did).Msr(msr).Args({msr}).Pointer(value).Pointer(receipt);
  if (call.Begin()) return call.Result();
  if (receipt == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "null receipt");
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  const BitDataObject* data = sim.state.bitData.Find(value);
  if (data == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "unknown bit data");
  SimThread* thread = nullptr;
  const VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, ThreadText(error));
  // This test must come before the assignment below, since indexing the map with an unknown number
  // would create the entry and make the MSR readable from then on.
  if (thread->msrs.count(msr) == 0) {
    return call.Finish(VESK_E_REGISTER_NOT_SUPPORTED, "Unknown MSR");
  }
  thread->msrs[msr] = data->AsU64();
  *receipt = IssueReceipt(sim, {});
  return call.Finish(0);
}

// One token per item; an item that cannot be read fails only when its token is read.
template <typename Item, typename Read>
VESK_ERROR ReadBatch(CallFrame& call, VESK_UINT32 did, const Item* items, VESK_RECEIPT* tokens,
                     VESK_UINT32 count, Read read) {
  // A count of zero may come with null items, but tokens must not be null even then.
  if (tokens == nullptr || (items == nullptr && count != 0)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "null items or tokens");
  }
  // Item rules are matched before the state lock is taken (they may delay or gate).
  std::vector<std::optional<RuleOutcome>> itemOutcomes;
  // Outcomes are collected in item order, so entry i belongs to items[i] and tokens[i] in the loop
  // below.
  for (uint32_t i = 0; i < count; ++i) itemOutcomes.push_back(read.Outcome(call, i, items[i]));
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  const VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  // A thread that cannot be accessed fails the whole call before any token is written; from here
  // on, only single items can fail.
  if (error != 0) return call.Finish(error, ThreadText(error));
  for (uint32_t i = 0; i < count; ++i) {
    Receipt receipt;
    const auto& outcome = itemOutcomes[i];
    // A rule takes precedence over the thread's own value: a FAIL action gives a failed token and
    // SET_OUTPUT gives its value. With no rule, or with another action, the register is really
    // read.
    if (outcome && outcome->action == VESKSIM_ACTION_FAIL) {
      receipt = FailedReceipt(outcome->error, outcome->message);
      receipt.nullMessage = outcome->nullMessage;
    } else if (outcome && outcome->action == VESKSIM_ACTION_SET_OUTPUT) {
      receipt = ValueReceipt(outcome->value);
    } else {
      uint64_t value = 0;
      const VESK_ERROR itemError = read(*thread, items[i], &value);
      receipt = itemError ? FailedReceipt(itemError, "Unknown register") : ValueReceipt(value);
    }
    // Every item gets a token. For one known and one unknown MSR the call returns 0 with two
    // tokens, and the error shows only when the second is read.
    tokens[i] = IssueReceipt(sim, std::move(receipt));
  }
  return call.Finish(0);
}

// Tells ReadBatch how to handle MSR numbers. Outcome is asked before the state lock is taken and
// operator() runs under it, so Outcome must not depend on simulator state guarded by that lock.
struct MsrReader {
  VESK_ERROR operator()(const SimThread& thread, uint32_t msr, uint64_t* value) const {
    return ReadMsrValue(thread, msr, value);
  }
  std::optional<RuleOutcome> Outcome(const CallFrame& call, uint32_t i, uint32_t msr) const {
    return call.ItemOutcome(i, nullptr, msr);
  }
};

// The counterpart for names: it passes the name, and no MSR number, to the rule lookup.
struct NameReader {
  VESK_ERROR operator()(const SimThread& thread, const char* name, uint64_t* value) const {
    // A null entry in the list becomes a failed token. The test is needed because ReadNamed takes
    // a std::string, which must not be built from null.
    return name ? ReadNamed(thread, name, value) : VESK_E_REGISTER_NOT_SUPPORTED;
  }
  std::optional<RuleOutcome> Outcome(const CallFrame& call, uint32_t i, const char* name) const {
    return call.ItemOutcome(i, name, std::nullopt);
  }
};

VESK_ERROR ReadMsrs(VESK_UINT32 did, const VESK_UINT32* msrs, VESK_RECEIPT* tokens,
                    VESK_UINT32 count) {
  CallFrame call(kService, 2);
  call.Device(did).Pointer(msrs).Pointer(tokens).Args({count});
  if (call.Begin()) return call.Result();
  return ReadBatch(call, did, msrs, tokens, count, MsrReader{});
}

VESK_ERROR ReadRegisters(VESK_UINT32 did, const char* const* names, VESK_RECEIPT* tokens,
                         VESK_UINT32 count) {
  CallFrame call(kService, 6);
  call.Device(did).Pointer(names).Pointer(tokens).Args({count});
  if (call.Begin()) return call.Result();
  return ReadBatch(call, did, names, tokens, count, NameReader{});
}

VESK_ERROR WriteMsrs(VESK_UINT32 did, const VESK_UINT32* msrs, const VESK_BitData* values,
                     VESK_RECEIPT* tokens, VESK_INT32 count) {
  CallFrame call(kService, 3);
  call.Device(did).Pointer(msrs).Pointer(values).Pointer(tokens);
  call.Args({static_cast<uint64_t>(count)});
  if (call.Begin()) return call.Result();
  // The count is signed here, so a negative one must be refused before the loops. As in ReadBatch,
  // the inputs may be null only for an empty batch.
  if (count < 0 || tokens == nullptr || ((msrs == nullptr || values == nullptr) && count != 0)) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "bad batch");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  const VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, ThreadText(error));
  // The first pass checks all bit data before anything is written, so one unknown object leaves
  // every MSR and token untouched. The lookup is by address, so each element of the array must
  // itself be a registered object.
  for (int32_t i = 0; i < count; ++i) {
    if (sim.state.bitData.Find(&values[i]) == nullptr) {
      return call.Finish(VESK_E_INVALID_PARAMETER, "unknown bit data");
    }
  }
  // The second pass can fail only item by item: an unknown MSR gets a failed token and the others
  // are still written. If a number occurs twice, the later value stays.
  for (int32_t i = 0; i < count; ++i) {
    Receipt receipt;
    if (thread->msrs.count(msrs[i]) == 0) {
      receipt = FailedReceipt(VESK_E_REGISTER_NOT_SUPPORTED, "Unknown MSR");
    } else {
      // The lookup needs no null check, because the first pass found the same object under the
      // same lock.
      thread->msrs[msrs[i]] = sim.state.bitData.Find(&values[i])->AsU64();
    }
    tokens[i] = IssueReceipt(sim, std::move(receipt));
  }
  return call.Finish(0);
}

VESK_ERROR ReadRegister(VESK_UINT32 did, const char* name, VESK_RECEIPT* receipt) {
  CallFrame call(kService, 4);
  call.Device(did).Text(name).Pointer(receipt);
  if (call.Begin()) return call.Result();
  if (name == nullptr || receipt == nullptr) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "null name or receipt");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, ThreadText(error));
  uint64_t value = 0;
  error = ReadNamed(*thread, name, &value);
  // The name was checked for null above, so it can be appended to the message.
  if (error != 0) return call.Finish(error, std::string("Unknown register: ") + name);
  *receipt = IssueReceipt(sim, ValueReceipt(value));
  return call.Finish(0);
}

VESK_ERROR WriteRegister(VESK_UINT32 did, const char* name, const VESK_BitData* value,
                         VESK_RECEIPT* receipt) {
  CallFrame call(kService, 5);
  call.Device(did).Text(name).Pointer(value).Pointer(receipt);
  if (call.Begin()) return call.Result();
  if (name == nullptr || receipt == nullptr) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "null name or receipt");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  // The bit data is looked up before the thread is checked, so an unknown object is reported even
  // when the thread could not be accessed either.
  const BitDataObject* data = sim.state.bitData.Find(value);
  if (data == nullptr) return call.Finish(VESK_E_INVALID_PARAMETER, "unknown bit data");
  SimThread* thread = nullptr;
  const VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, ThreadText(error));
  const std::string text = name;
  // The write goes to the MSR map that ReadNamed uses for this name. Other names go to the
  // register file, whose Write returns false for a name it does not take.
  if (text == kEferName) {
    thread->msrs[kEferMsr] = data->AsU64();
  } else if (!thread->registers.Write(text, data->AsU64())) {
    return call.Finish(VESK_E_REGISTER_NOT_SUPPORTED, "Unknown register: " + text);
  }
  // The write is done when issued: its receipt is complete at once.
  Receipt done;
  *receipt = IssueReceipt(sim, std::move(done));
  // IssueReceipt may have marked the receipt incomplete in deferred mode, so the stored entry is
  // corrected. No notification is needed: the lock is still held, so nobody can be waiting on the
  // new handle yet.
  if (Receipt* issued = sim.state.receipts.Find(*receipt)) issued->complete = true;
  return call.Finish(0);
}

VESK_ERROR ReadCPUIDValue(VESK_UINT32 did, VESK_UINT32 inputEax, VESK_UINT32 inputEcx,
                          VESK_UINT32 whichRegister, VESK_RECEIPT* receipt) {
  CallFrame call(kService, 8);
  call.Device(did).Args({inputEax, inputEcx, whichRegister}).Pointer(receipt);
  if (call.Begin()) return call.Result();
  // The upper bound matters because whichRegister is used below as an index into the stored
  // outputs.
  if (receipt == nullptr || whichRegister > VESK_CPUID_EDX) {
    return call.Finish(VESK_E_INVALID_PARAMETER, "ReadCPUIDValue: output register 0 to 3");
  }
  Simulator& sim = Simulator::Get();
  std::lock_guard lock(sim.stateMutex);
  SimThread* thread = nullptr;
  const VESK_ERROR error = CheckHaltedThread(sim.state.target, did, &thread);
  if (error != 0) return call.Finish(error, ThreadText(error));
  auto found = thread->cpuid.find({inputEax, inputEcx});
  // Both inputs form the key, so {1, 0} and {1, 1} are separate entries. A pair with no entry
  // reads as 0 and is not an error.
  const uint32_t value = found == thread->cpuid.end() ? 0 : found->second[whichRegister];
  *receipt = IssueReceipt(sim, ValueReceipt(value));
  return call.Finish(0);
}

}  // namespace

// The list reads row by row, not column by column: ReadRegisters is slot 6, the stub is 7 and
// ReadCPUIDValue is 8, matching the numbers given to CallFrame.
const Service_Register kRegisterTable = {
    VESKSIM_SLOT(ReadMsr),        VESKSIM_SLOT(WriteMsr),
    VESKSIM_SLOT(ReadMsrs),       VESKSIM_SLOT(WriteMsrs),
    VESKSIM_SLOT(ReadRegister),   VESKSIM_SLOT(WriteRegister),
    VESKSIM_SLOT(ReadRegisters),  VESKSIM_STUB(kService, Service_Register, reserved7, 7),
    VESKSIM_SLOT(ReadCPUIDValue),
};

}  // namespace vesksim
