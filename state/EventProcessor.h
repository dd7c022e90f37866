// An event processor turns one target event into the new state of one hardware thread, asking
// the thread's target through its ITargetAccess where the event says too little. The state
// tracker runs its processors on its worker thread inside a transaction; a processor may commit
// part-way so that a later failure rolls back only to that point. Every failure leaves the
// processor as an exception.
#pragma once

#include <memory>
#include <stdexcept>
#include <string_view>

#include "core/CKOLT.h"
#include "core/KOLTAccessFunctions.h"
#include "state/RegisterValues.h"
#include "state/TargetEvent.h"
#include "state/ThreadState.h"
#include "state/Transaction.h"

namespace KOLTVESK {

class EventQueue;
class ITargetAccess;

// Whether pattern occurs in text, both compared in lower case.
bool FindCaseInsensitive(std::string_view text, std::string_view pattern);

class EventProcessor {
 public:
  // Thrown for an event kind the processor does not handle.
  class EventNotSupportedException : public std::runtime_error {
   public:
    EventNotSupportedException();
  };

  EventProcessor(std::shared_ptr<EventQueue> eventQueue,
                 std::shared_ptr<ITargetAccess> targetAccess);
  virtual ~EventProcessor();

  EventProcessor(const EventProcessor&) = delete;
  EventProcessor& operator=(const EventProcessor&) = delete;

  virtual void ProcessEvent(const TargetEvent& event, Transaction<ThreadState>* transaction,
                            ThreadState* state) = 0;

  // ProcessEvent with the register memo emptied first: the tracker processes every event
  // through it. A thread the event leaves halted carries the registers the event read.
  void Process(const TargetEvent& event, Transaction<ThreadState>* transaction, ThreadState* state);

 protected:
  // Asks the thread's run status and sets run state, power and, for a halted thread, pc,
  // execution mode and the debug-notification state.
  void CheckRunStatus(ThreadState* state);
  // Reads RIP (or EIP) and CS into the pc and decides the execution mode.
  void UpdateExecutionMode(ThreadState* state);
  // Marks the thread Debug when it halted in a debug-notification stub.
  void CheckForDebugNotification(ThreadState* state);

  // The access functions of the static x86 operations, bound to one thread's target access.
  kolt_e_ret ReadRegister(const ThreadState& state, kolt_e_regid id, kolt_u_regval* value);
  kolt_e_ret WriteRegister(const ThreadState& state, kolt_e_regid id, kolt_u_regval* value);
  kolt_e_ret ReadKUExtendedRegister(const ThreadState& state, kolt_struct_s_kuextreg* request,
                                    kolt_u_regval* value);
  kolt_e_ret ReadMem(const ThreadState& state, s_KOLTaddr* address, std::uint8_t* buffer,
                     std::uint32_t size);

  ITargetAccess& Access() const { return *targetAccess_; }

 private:
  // One register of the thread through the memo: a register is asked of the target at most once
  // while an event is processed (the target is halted, and every register write empties the
  // memo); the first miss of a register of the halt groups reads its group in one batch.
  bool ReadThreadRegister(const ThreadState& state, kolt_e_regid id, std::uint64_t* value);
  void ReadHaltGroup(const ThreadState& state, kolt_e_regid id);
  // Empties the memo, batches included: when an event starts and after every register write.
  void ForgetRegisterMemo();

  RegisterReader BindRegisterReader(const ThreadState& state);
  RegisterWriter BindRegisterWriter(const ThreadState& state);
  ExtendedRegisterReader BindExtendedRegisterReader(const ThreadState& state);
  MemoryReader BindMemoryReader(const ThreadState& state);

  std::shared_ptr<EventQueue> eventQueue_;  // the thread's queue; asked by the target access
  std::shared_ptr<ITargetAccess> targetAccess_;
  // Values read while the current event is processed; emptied when an event starts and by
  // every register write. Only the tracker's worker (or its populating thread) touches them.
  RegisterValues memo_;
  std::uint32_t memoGroupsRead_ = 0;  // the halt groups read in one batch, one bit each
};

}  // namespace KOLTVESK
