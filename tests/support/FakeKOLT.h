// A target-control object for tests: CKOLTDefault over a fake target with registers, MSRs,
// linear and physical memory and several hardware threads. It records every call of the
// operations it implements and answers scripted results or exceptions for chosen calls, so
// tests read as tables of register values, memory contents and expected calls.
//
// Call texts (also the keys of scripts; a key without "(" matches every call of that name):
//   ReadRegister(57)                 WriteRegister(184=0x1000)
//   ReadMem(3:0x1000,8)              WriteMem(0:0x2000,6)         kind:offset,size
//   ReadPort(0xcf9,1)                WritePort(0xcf9,1=0x6)
//   ReadKUExtendedRegister(msr 0xc0000080)    WriteKUExtendedRegister(msr 0x10=0x5)
//   ReadKUExtendedRegister(instruction 2)     (requests other than MSR)
//   HardwareThreadCommand(SELECT 2)  HardwareThreadCommand(GETCURRENT|GETCOUNT|GETALL)
// Memory kinds 0 and 1 address the linear memory (offsets taken as they are), 3 the physical
// memory; other kinds fail. Registers and MSRs never set read as 0.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/CKOLTDefault.h"
#include "core/KOLTStdException.h"
#include "tests/support/FakeMemory.h"

struct FakeHardwareThread {
  std::string name;
  std::map<kolt_e_regid, uint64_t> registers;
  std::map<uint32_t, uint64_t> msrs;
};

struct FakeCall {
  std::string text;
  uint32_t thread;  // index of the hardware thread current when the call was made
};

class FakeKOLT : public CKOLTDefault {
 public:
  explicit FakeKOLT(uint32_t threadCount = 1);

  // --- target state (on the current thread unless a thread is given) ---
  void SetRegister(kolt_e_regid id, uint64_t value);
  void SetRegisters(const std::map<kolt_e_regid, uint64_t>& values);
  void SetRegisterOn(uint32_t thread, kolt_e_regid id, uint64_t value);
  uint64_t RegisterValue(kolt_e_regid id) const;
  void SetMsr(uint32_t index, uint64_t value);
  uint64_t MsrValue(uint32_t thread, uint32_t index) const;
  uint32_t CurrentThread() const;
  uint32_t ThreadCount() const;

  FakeMemory linear;    // kinds 0 and 1
  FakeMemory physical;  // kind 3

  // --- fields of the default object ---
  void SetProcessorType(uint32_t type) { processorType = type; }
  void SetCoreClass(uint32_t value) { coreClass = value; }
  kolt_e_align Alignment() const { return alignment; }
  KOLTCacheManager& Caches() { return caches; }

  // --- scripts: after `skip` matching calls that behave normally, every further matching call
  // answers as scripted; `thread` limits the script to calls made on that thread ---
  void FailCall(const std::string& call, kolt_e_ret result = KOLT_FAILED, uint32_t skip = 0,
                std::optional<uint32_t> thread = std::nullopt);
  void ThrowOnCall(const std::string& call, const KOLTStdException& exception, uint32_t skip = 0);
  void ThrowRuntimeErrorOnCall(const std::string& call, uint32_t skip = 0);

  // --- the call log ---
  std::vector<std::string> Calls() const;
  // Calls as "text@thread".
  std::vector<std::string> CallsWithThreads() const;
  // Calls whose text begins with the operation's name.
  std::vector<std::string> CallsOf(const std::string& operation) const;
  void ClearCalls();

  // --- access functions bound straight to the fake, for the static operations ---
  RegisterReader Reader();
  RegisterWriter Writer();
  ExtendedRegisterReader ExtendedReader();
  MemoryReader MemReader();

  // --- the operations CKOLTDefault leaves pure ---
  kolt_e_ret Reserved1() override { return KOLT_OK; }
  kolt_e_ret Connect(kolt_s_con* block) override;
  kolt_e_ret DisConnect() override;
  kolt_e_ret ReadRegister(kolt_e_regid id, kolt_u_regval* value) override;
  kolt_e_ret WriteRegister(kolt_e_regid id, kolt_u_regval* value) override;
  kolt_e_ret ReadPort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) override;
  kolt_e_ret WritePort(s_KOLTaddr* port, uint32_t width, kolt_u_regval* value) override;
  kolt_e_ret ReadMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) override;
  kolt_e_ret WriteMem(s_KOLTaddr* address, uint8_t* buffer, uint32_t size) override;
  kolt_e_ret Stop() override;
  kolt_e_ret Go(s_KOLTaddr* notRead) override;
  kolt_e_ret Step(uint32_t count, uint32_t notRead, kolt_e_wstep kind) override;
  kolt_e_ret Status(kolt_s_state* status) override;
  kolt_e_ret Abort() override;
  kolt_e_ret Reset(kolt_s_reset reset) override;
  kolt_e_ret SetBreakPoint(kolt_s_bpdesc* description, kolt_s_task* task, uint32_t flag,
                           uint32_t* breakpointId, kolt_s_bpinfo* info) override;
  kolt_e_ret ClearBreakPoint(kolt_e_bpkind kind, uint32_t breakpointId) override;
  kolt_e_ret HardwareThreadCommand(kolt_e_hwthreadcmd command,
                                   kolt_s_thread_state* record) override;
  kolt_e_ret ReadKUExtendedRegister(kolt_struct_s_kuextreg* request, kolt_u_regval* value) override;
  kolt_e_ret WriteKUExtendedRegister(kolt_struct_s_kuextreg* request,
                                     kolt_u_regval* value) override;

 private:
  enum class Action { Result, KoltException, RuntimeError };
  struct Script {
    std::string key;
    uint32_t skip;
    std::optional<uint32_t> thread;
    Action action;
    kolt_e_ret result;
    std::optional<KOLTStdException> exception;
  };

  // Logs the call and answers its script, if one matches: a result, or an exception thrown.
  // Returns nullopt when the call is to behave normally. Called with lock_ held.
  std::optional<kolt_e_ret> Record(const std::string& text);
  void FillRecord(uint32_t thread, kolt_s_thread_state* record) const;
  FakeMemory* MemoryOf(uint32_t kind);

  // Guards the fields below and, while operations run, the two memories (tests fill those
  // before the calls). A leaf lock: the fake calls nothing while it holds it.
  mutable std::mutex lock_;
  std::vector<FakeHardwareThread> threads_;
  uint32_t current_ = 0;
  std::vector<FakeCall> calls_;
  std::vector<Script> scripts_;
};
