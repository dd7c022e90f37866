#include "vesk/RunControl.h"

#include <chrono>

#include "core/KOLTStdException.h"
#include "state/RequireHalted.h"
#include "state/StateManagerList.h"
#include "vesk/ReceiptWrapper.h"

namespace KOLTVESK {

namespace {

// How long going or halting waits for every tracker to answer: as long as a status copy waits for
// a tracker's state.
constexpr std::chrono::milliseconds kAnswerBound{200};

// The library's step type for the caller's kind of step.
std::uint32_t StepTypeForFlag(std::uint32_t stepFlag) {
  switch (stepFlag) {
    case 0:
    case 2:
    case 3:
      return 1;
    case 1:
      return 2;
    default:
      throw KOLTStdException(39, "Unknown step flag");
  }
}

}  // namespace

RunControl::RunControl(std::shared_ptr<IVESKApi> veskApiAccess,
                       std::shared_ptr<OperationReceipt> operationReceipt,
                       std::shared_ptr<StateManagerList> stateManagers)
    : VESKServiceWrapper(VESK_SERVICE_RUNCONTROL, std::move(veskApiAccess)),
      _operationReceipt(std::move(operationReceipt)),
      _stateManagers(std::move(stateManagers)) {}

RunControl::~RunControl() = default;

void RunControl::RequireAllAccessible() const {
  // A tracker busy with an event (typically those of the run or halt asked just before) answers
  // once it is done with it; only one that stays busy, or a target that stays unavailable, is
  // refused.
  if (!_stateManagers->WaitUntilAllAccessible(kAnswerBound)) throw KOLTStdException(35);
}

void RunControl::Go(std::uint32_t threadId) const {
  RequireAllAccessible();
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->Go(threadId, &rcpt.Handle), "KOLTVESK::RunControl::Go",
            "InnerPtr()->Go(threadId, &rcpt.Handle)");
  _operationReceipt->Flush(rcpt.Handle);
}

void RunControl::GoAllInDomain(std::uint32_t domainId) const {
  RequireAllAccessible();
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->GoAllInDomain(domainId, &rcpt.Handle),
            "KOLTVESK::RunControl::GoAllInDomain",
            "InnerPtr()->GoAllInDomain(domainId, &rcpt.Handle)");
  _operationReceipt->Flush(rcpt.Handle);
}

void RunControl::Halt(std::uint32_t threadId) const {
  RequireAllAccessible();
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->Halt(threadId, &rcpt.Handle), "KOLTVESK::RunControl::Halt",
            "InnerPtr()->Halt(threadId, &rcpt.Handle)");
  _operationReceipt->Flush(rcpt.Handle);
}

void RunControl::HaltAllInDomain(std::uint32_t domainId) const {
  RequireAllAccessible();
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->HaltAllInDomain(domainId, &rcpt.Handle),
            "KOLTVESK::RunControl::HaltAllInDomain",
            "InnerPtr()->HaltAllInDomain(domainId, &rcpt.Handle)");
  _operationReceipt->Flush(rcpt.Handle);
}

void RunControl::Step(std::uint32_t did, std::uint32_t repeat, std::uint32_t stepFlag) const {
  const std::uint32_t steptype = StepTypeForFlag(stepFlag);
  // Only the stepped thread must be halted; whether the others answer is not asked.
  RequireHalted(_stateManagers, did);
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->Step(did, steptype, repeat, &rcpt.Handle), "KOLTVESK::RunControl::Step",
            "InnerPtr()->Step(did, steptype, Repeat, &rcpt.Handle)");
  _operationReceipt->Flush(rcpt.Handle);
}

}  // namespace KOLTVESK
