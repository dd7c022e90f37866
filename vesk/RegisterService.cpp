/*
 * Reads and writes registers, MSRs and CPUID values of one halted thread through the library's
 * register service. Single operations hold their receipt in a ReceiptWrapper, while batches hold
 * one token per item in a ReceiptBatch, which fetches the values and releases the tokens. Values
 * to be written first become bit-data records, which are released before the receipts. Reads wait
 * for their result by fetching it; writes end once the library has accepted them.
 * ReadRegisterForQOV builds on the batch read to adjust the instruction pointer.
 */
#include "vesk/RegisterService.h"

#include <array>

#include "core/KOLTLogger.h"
#include "core/KOLTStdException.h"
#include "core/ScopeTracer.h"
#include "state/RequireHalted.h"
#include "vesk/BitDataBatch.h"
#include "vesk/BitDataWrapper.h"
#include "vesk/ReceiptBatch.h"
#include "vesk/ReceiptWrapper.h"

namespace KOLTVESK {

namespace {

// Registers and MSRs always travel as 64-bit values.
constexpr std::uint32_t kValueBits = 64;
// Table-indicator bit of a segment selector: the descriptor is in the LDT.
constexpr std::uint64_t kSelectorTableIndicator = 0x4;

}  // namespace

RegisterService::RegisterService(std::shared_ptr<IVESKApi> veskApiAccess,
                                 std::shared_ptr<OperationReceipt> operationReceipt,
                                 std::shared_ptr<BitDataService> bitDataService,
                                 std::shared_ptr<StateManagerList> stateManagers)
    : VESKServiceWrapper(VESK_SERVICE_REGISTER, std::move(veskApiAccess)),
      _operationReceipt(std::move(operationReceipt)),
      _bitDataService(std::move(bitDataService)),
      _stateManagers(std::move(stateManagers)) {}

RegisterService::~RegisterService() = default;

// Shared by ReadRegister and ReadRegisterForQOV. It doesn't test the thread state, so callers must
// have called RequireHalted first, and it takes their method name so that a failure is reported
// under the operation actually requested.
void RegisterService::ReadSingleRegister(std::uint32_t did, const std::string& name,
                                         std::uint64_t* value, const char* method) const {
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->ReadRegister(did, name.c_str(), &rcpt.Handle), method,
            "InnerPtr()->ReadRegister( did, regName.c_str(), &rcpt.Handle)");
  _operationReceipt->GetValueAsUInt64(rcpt.Handle, value);
}

void RegisterService::ReadRegister(std::uint32_t did, const std::string& name,
                                   std::uint64_t* value) const {
  RequireHalted(_stateManagers, did);
  ReadSingleRegister(did, name, value, "KOLTVESK::RegisterService::ReadRegister");
}

// Reads like ReadRegister for names other than "rip" and "eip". For those two it also reads the
// code segment and LDT state, to decide whether the segment base must be added. The comparison is
// exact and case-sensitive.
void RegisterService::ReadRegisterForQOV(std::uint32_t did, const std::string& name,
                                         std::uint64_t* value) const {
  RequireHalted(_stateManagers, did);
  if (name != "rip" && name != "eip") {
    ReadSingleRegister(did, name, value, "KOLTVESK::RegisterService::ReadRegisterForQOV");
    return;
  }

  // One batch fetches all five values, and their order here fixes the indexes used below. If any
  // of the five reads fails, ReadRegs throws and *value is left unwritten.
  const std::array<const char*, 5> names = {name.c_str(), "cs", "ldtsel", "ldtbas", "csbas"};
  std::vector<std::uint64_t> values;
  ReadRegs(did, names.data(), static_cast<std::uint32_t>(names.size()), values);
  // Suppose ip is 0x1000 and csBase 0x20000. With cs 0x0F, bit 0x4 is set, and if the LDT selector
  // and base are both nonzero the result is 0x21000. With cs 0x10 the bit is clear and the result
  // stays 0x1000.
  const std::uint64_t ip = values[0];
  const std::uint64_t cs = values[1];
  const std::uint64_t ldtSelector = values[2];
  const std::uint64_t ldtBase = values[3];
  const std::uint64_t csBase = values[4];
  // Code running from an LDT segment: the debugger wants the linear instruction pointer.
  const bool codeInLdt = (cs & kSelectorTableIndicator) != 0 && ldtSelector != 0 && ldtBase != 0;
  *value = codeInLdt ? ip + csBase : ip;
}

// Results are appended in the order of names, and entries already in values are kept, so a caller
// reusing a vector must clear it or index from its old size. When a single item fails, values has
// still grown by count before the exception arrives.
void RegisterService::ReadRegs(std::uint32_t did, const char* const* names, std::uint32_t count,
                               std::vector<std::uint64_t>& values) const {
  static constexpr const char* kMethod = "KOLTVESK::RegisterService::ReadRegs";
  ScopeTracer trace(&KOLTLogger::Instance(), KOLT_TRACE_ALL, kMethod, kMethod);
  // An empty batch succeeds without testing the thread state or calling the library.
  if (count == 0) return;
  RequireHalted(_stateManagers, did);

  // The batch must exist before the call because the library writes into its tokens. If the call
  // is refused, its destructor releases those that were written.
  ReceiptBatch operationTokens(_operationReceipt, count);
  CheckCall(InnerPtr()->ReadRegisters(did, names, operationTokens.Tokens(), count), kMethod,
            "InnerPtr()->ReadRegisters(did, regNames, operationTokens.data(), numRegs)");
  operationTokens.ReadValuesAsUInt64(values);
}

void RegisterService::WriteRegister(std::uint32_t did, const std::string& name,
                                    std::uint64_t value) const {
  static constexpr const char* kMethod = "KOLTVESK::RegisterService::WriteRegister";
  ScopeTracer trace(&KOLTLogger::Instance(), KOLT_TRACE_ALL, kMethod, kMethod);
  RequireHalted(_stateManagers, did);

  // The library completes register writes on its own; the receipt is only released.
  ReceiptWrapper rcpt(_operationReceipt);
  BitDataWrapper bitData(_bitDataService);
  // The record is 64 bits wide whatever the register's own width, so a value for "eax" is also
  // sent as 64 bits.
  _bitDataService->Create(&bitData.Value, kValueBits, value);
  CheckCall(InnerPtr()->WriteRegister(did, name.c_str(), &bitData.Value, &rcpt.Handle), kMethod,
            "InnerPtr()->WriteRegister( did, regName.c_str(), &bitData.Value, &rcpt.Handle)");
}

void RegisterService::ReadMsr(std::uint32_t did, std::uint32_t msr, std::uint64_t* value) const {
  RequireHalted(_stateManagers, did);
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->ReadMsr(did, msr, &rcpt.Handle), "KOLTVESK::RegisterService::ReadMsr",
            "InnerPtr()->ReadMsr( did, regAddr, &rcpt.Handle)");
  // Fetching the value does the waiting, so no Flush is needed.
  _operationReceipt->GetValueAsUInt64(rcpt.Handle, value);
}

void RegisterService::WriteMsr(std::uint32_t did, std::uint32_t msr, std::uint64_t value) const {
  RequireHalted(_stateManagers, did);
  ReceiptWrapper rcpt(_operationReceipt);
  BitDataWrapper bitData(_bitDataService);
  _bitDataService->Create(&bitData.Value, kValueBits, value);
  // There is no Flush here, as in WriteRegister, so a normal return tells that the library
  // accepted the write, not that it has completed.
  CheckCall(InnerPtr()->WriteMsr(did, msr, &bitData.Value, &rcpt.Handle),
            "KOLTVESK::RegisterService::WriteMsr",
            "InnerPtr()->WriteMsr( did, regAddr, &bitData.Value, &rcpt.Handle)");
}

// Works as ReadRegs does, with MSR numbers in place of names: values are appended in the order of
// msrs, and a failed item throws only after all items were read and their tokens released.
void RegisterService::ReadMsrs(std::uint32_t did, const std::uint32_t* msrs, std::uint32_t count,
                               std::vector<std::uint64_t>& values) const {
  static constexpr const char* kMethod = "KOLTVESK::RegisterService::ReadMsrs";
  ScopeTracer trace(&KOLTLogger::Instance(), KOLT_TRACE_ALL, kMethod, kMethod);
  if (count == 0) return;
  RequireHalted(_stateManagers, did);

  ReceiptBatch operationTokens(_operationReceipt, count);
  CheckCall(InnerPtr()->ReadMsrs(did, msrs, operationTokens.Tokens(), count), kMethod,
            "InnerPtr()->ReadMsrs(did, regAddrs, operationTokens.data(), numRegs)");
  operationTokens.ReadValuesAsUInt64(values);
}

// Writes values[i] to msrs[i], so both arrays must hold at least count entries. With a count of 0
// neither is touched.
void RegisterService::WriteMsrs(std::uint32_t did, const std::uint32_t* msrs, std::uint32_t count,
                                const std::uint64_t* values) const {
  static constexpr const char* kMethod = "KOLTVESK::RegisterService::WriteMsrs";
  ScopeTracer trace(&KOLTLogger::Instance(), KOLT_TRACE_ALL, kMethod, kMethod);
  if (count == 0) return;
  RequireHalted(_stateManagers, did);

  // Declared outside the inner block so that the tokens outlive the bit-data records. If preparing
  // or filling a record throws, the tokens are still 0 and the destructor has nothing to release.
  ReceiptBatch operationTokens(_operationReceipt, count);
  {
    // The records go first, on every way out once prepared; the tokens only after the library
    // accepted the batch.
    BitDataBatch valuesBitData(_bitDataService, count);
    // Must come before the first Create, since release of the records on every exit is tied to
    // this step.
    valuesBitData.Prepare();
    for (std::uint32_t i = 0; i < count; ++i) valuesBitData.Create(i, kValueBits, values[i]);
    CheckCall(InnerPtr()->WriteMsrs(did, msrs, valuesBitData.Records(), operationTokens.Tokens(),
                                    static_cast<std::int32_t>(count)),
              kMethod,
              "InnerPtr()->WriteMsrs(did, regAddrs, valuesBitData.data(), "
              "operationTokens.data(), numRegs)");
  }
  // Reached only after the batch was accepted. Releasing the tokens explicitly lets a failure
  // reach the caller, whereas the destructor would merely log it.
  operationTokens.DestroyTokens();
}

// Yields one 32-bit register of the CPUID result for the given leaf and subleaf. outputRegister
// selects which and is passed on unchanged, so a caller wanting several registers of the same leaf
// makes one call for each.
void RegisterService::ReadCpuidValue(std::uint32_t did, std::uint32_t leaf, std::uint32_t subleaf,
                                     std::uint32_t outputRegister, std::uint32_t* value) const {
  RequireHalted(_stateManagers, did);
  ReceiptWrapper rcpt(_operationReceipt);
  CheckCall(InnerPtr()->ReadCPUIDValue(did, leaf, subleaf, outputRegister, &rcpt.Handle),
            "KOLTVESK::RegisterService::ReadCpuidValue",
            "InnerPtr()->ReadCPUIDValue( did, inputEax, inputEcx, whichRegister, &rcpt.Handle)");
  _operationReceipt->GetValueAsUInt32(rcpt.Handle, value);
}

}  // namespace KOLTVESK
