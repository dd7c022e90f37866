#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CKOLT.h"
#include "vesk/BitDataService.h"
#include "vesk/OperationReceipt.h"
#include "vesk/VESKServiceWrapper.h"

namespace KOLTVESK {

class StateManagerList;

// Register-name sets of RegisterService::GetRegName: the names a thread running 32-bit or
// 64-bit code gives its general registers and instruction pointer.
inline constexpr std::uint32_t kRegisterNames32Bit = 0;
inline constexpr std::uint32_t kRegisterNames64Bit = 1;

// Library service 9: registers, MSRs and CPUID values of one hardware thread. Every operation
// that addresses a thread first requires it to be halted.
class RegisterService : public VESKServiceWrapper<Service_Register, RegisterService> {
 public:
  RegisterService(std::shared_ptr<IVESKApi> veskApiAccess,
                  std::shared_ptr<OperationReceipt> operationReceipt,
                  std::shared_ptr<BitDataService> bitDataService,
                  std::shared_ptr<StateManagerList> stateManagers);
  ~RegisterService() override;

  // The library's name of a register in the given register-name set; throws code 52 for a set
  // other than the two, and for an id that names no register. Stateless and thread-safe.
  static void GetRegName(kolt_e_regid id, std::string& name, std::uint32_t registerNameSet);
  // The same name as a text of static storage, for callers that need no copy of it.
  static const char* RegName(kolt_e_regid id, std::uint32_t registerNameSet);

  void ReadRegister(std::uint32_t did, const std::string& name, std::uint64_t* value) const;
  // As ReadRegister, except that an instruction pointer ("rip" or "eip") read while CS selects
  // a descriptor of a present LDT comes back with the CS base added.
  void ReadRegisterForQOV(std::uint32_t did, const std::string& name, std::uint64_t* value) const;
  // Appends one value per name, in order (0 for a name whose read failed, then throws the code
  // of the last failed one).
  void ReadRegs(std::uint32_t did, const char* const* names, std::uint32_t count,
                std::vector<std::uint64_t>& values) const;
  void WriteRegister(std::uint32_t did, const std::string& name, std::uint64_t value) const;

  void ReadMsr(std::uint32_t did, std::uint32_t msr, std::uint64_t* value) const;
  void WriteMsr(std::uint32_t did, std::uint32_t msr, std::uint64_t value) const;
  // Appends one value per MSR, as ReadRegs.
  void ReadMsrs(std::uint32_t did, const std::uint32_t* msrs, std::uint32_t count,
                std::vector<std::uint64_t>& values) const;
  void WriteMsrs(std::uint32_t did, const std::uint32_t* msrs, std::uint32_t count,
                 const std::uint64_t* values) const;

  // One output register (the library's numbering, passed through) of CPUID leaf:subleaf.
  void ReadCpuidValue(std::uint32_t did, std::uint32_t leaf, std::uint32_t subleaf,
                      std::uint32_t outputRegister, std::uint32_t* value) const;

 private:
  void ReadSingleRegister(std::uint32_t did, const std::string& name, std::uint64_t* value,
                          const char* method) const;

  std::shared_ptr<OperationReceipt> _operationReceipt;
  std::shared_ptr<BitDataService> _bitDataService;
  std::shared_ptr<StateManagerList> _stateManagers;
};

}  // namespace KOLTVESK
