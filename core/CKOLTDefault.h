// The default target-control object: the base of every concrete target-control object. It holds
// the state all implementations share (processor type, core class, alignment, last error,
// caches), answers the operations that need no target access of their own, keeps the stubs of
// the unsupported ones, and adds the x86 knowledge (address translation, page walk, execution
// mode, debug-notification check) in two forms: virtual operations bound to this object's own
// slots, and static overloads over access functions for callers without an object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "core/CKOLT.h"
#include "core/KOLTAccessFunctions.h"
#include "core/KOLTCacheManager.h"

class KOLTStdException;

class CKOLTDefault : public CKOLT {
 public:
  CKOLTDefault() = default;
  ~CKOLTDefault() override = default;
  CKOLTDefault(const CKOLTDefault&) = delete;
  CKOLTDefault& operator=(const CKOLTDefault&) = delete;

  // Slots 1 to 63 of CKOLT; those without a default here stay pure.
  kolt_e_ret CleanUp() override;                        // 4, stub
  kolt_e_ret GetLastError(const char** text) override;  // 5
  kolt_e_ret Reconnect() override;                      // 6, stub
  kolt_e_ret SearchMem(s_KOLTaddr* start, uint32_t length, const uint8_t* pattern,
                       uint32_t patternSize, uint32_t* found,
                       s_KOLTaddr* foundAt) override;  // 13
  kolt_e_ret CopyMem(s_KOLTaddr* destination, s_KOLTaddr* source,
                     uint32_t length) override;  // 14
  kolt_e_ret CompareMem(s_KOLTaddr* first, s_KOLTaddr* second, uint32_t length, uint32_t notRead,
                        uint32_t* equal, uint32_t* firstDifference) override;  // 15
  kolt_e_ret FillMem(s_KOLTaddr* address, uint32_t count, const void* pattern,
                     uint32_t patternSize) override;                                        // 16
  kolt_e_ret SetAlignment(kolt_e_align newAlignment, kolt_e_align* oldAlignment) override;  // 17
  kolt_e_ret SetSpace() override;                                                           // 18
  kolt_e_ret SetBank() override;                                                            // 19
  kolt_e_ret GetBank() override;                                                            // 20
  kolt_e_ret Resume() override;                              // 26, stub
  kolt_e_ret InfoBreakPoint(kolt_s_bplist** head) override;  // 30, stub
  kolt_e_ret UserFunction(uint32_t id, const void* input, uint32_t inputSize, void** output,
                          uint32_t* outputSize) override;          // 31
  kolt_e_ret Custom(const char* command) override;                 // 32
  kolt_e_ret SetException() override;                              // 33, stub
  kolt_e_ret GetException() override;                              // 34, stub (fails)
  kolt_e_ret Reserved35() override;                                // 35
  kolt_e_ret SetTask() override;                                   // 36, stub
  kolt_e_ret GetTaskDescription() override;                        // 37, stub
  kolt_e_ret Reserved38() override;                                // 38
  kolt_e_ret Reserved39() override;                                // 39
  kolt_e_ret Load() override;                                      // 40, stub
  kolt_e_ret Reserved41() override;                                // 41
  kolt_e_ret Reserved42(uint32_t notRead, bool* answer) override;  // 42
  kolt_e_ret GetOption(uint32_t notRead, uint32_t option, uint32_t* value) override;       // 43
  kolt_e_ret SetOption(uint32_t notRead, uint32_t option, uint32_t value) override;        // 44
  kolt_e_ret Reserved45(uint32_t notRead1, uint32_t notRead2, uint32_t* answer) override;  // 45
  kolt_e_ret Send() override;                                                              // 46
  kolt_e_ret CoverageInit() override;        // 47, stub (fails)
  kolt_e_ret CoverageGet() override;         // 48, stub (fails)
  kolt_e_ret CoverageControl() override;     // 49, stub (fails)
  kolt_e_ret AllocateMemory() override;      // 50, stub
  kolt_e_ret FreeMemory() override;          // 51, stub
  kolt_e_ret Reserved52() override;          // 52
  kolt_e_ret ReadArmCpRegister() override;   // 54, stub (fails)
  kolt_e_ret WriteArmCpRegister() override;  // 55, stub (fails)
  kolt_e_ret ReadKUExtendedRegisters(kolt_struct_s_kuextreg* requests, kolt_u_regval* values,
                                     uint32_t count, kolt_s_thread_state* thread) override;  // 58
  kolt_e_ret WriteKUExtendedRegisters(kolt_struct_s_kuextreg* requests, kolt_u_regval* values,
                                      uint32_t count, kolt_s_thread_state* thread,
                                      uint32_t scope) override;     // 59
  kolt_e_ret GetSupportedTraceMethods(uint64_t* methods) override;  // 60
  kolt_e_ret GetTraceMethodCapabilities(uint32_t method,
                                        kolt_s_tracemethodcaps* capabilities) override;  // 61
  kolt_e_ret GetHWCapabilities(uint32_t capability, uint32_t* answer) override;          // 62
  kolt_e_ret GetCpuExecutionMode(uint32_t* mode) override;                               // 63

  // Slots 64 to 70, this class's own.
  virtual kolt_e_ret CheckForDebugNotification(s_KOLTaddr* ip, uint32_t* found);  // 64
  virtual kolt_e_ret IOPortReset();                                               // 65
  virtual kolt_e_ret CalculateLinAddr(uint32_t selector, uint64_t offset,
                                      uint64_t* linear);  // 66
  virtual kolt_e_ret CalculateLinAddrFromProtAddr(uint32_t selector, uint64_t offset,
                                                  uint64_t* linear);  // 67
  virtual kolt_e_ret CalculateLinAddrFromRealAddr(uint32_t segment, uint32_t offset,
                                                  uint64_t* linear);                     // 68
  virtual kolt_e_ret CalculatePhysAddrFromLinAddr(uint64_t linear, uint64_t* physical);  // 69
  virtual std::string GetDefaultConfiguration();                                         // 70

  // The x86 knowledge over access functions. They keep no state, let the access functions'
  // exceptions pass and report their own failures as KOLTStdException (see each operation).
  static kolt_e_ret GetCpuExecutionMode(uint32_t* mode, const RegisterReader& readRegister,
                                        const ExtendedRegisterReader& readExtendedRegister);
  static kolt_e_ret CheckForDebugNotification(s_KOLTaddr ip, uint32_t* found,
                                              uint32_t processorType,
                                              const RegisterReader& readRegister,
                                              const RegisterWriter& writeRegister,
                                              const ExtendedRegisterReader& readExtendedRegister,
                                              const MemoryReader& readMemory);
  static kolt_e_ret CalculateLinAddr(uint32_t selector, uint64_t offset, uint64_t* linear,
                                     const RegisterReader& readRegister,
                                     const MemoryReader& readMemory);
  static kolt_e_ret CalculateLinAddrFromProtAddr(uint32_t selector, uint64_t offset,
                                                 uint64_t* linear,
                                                 const RegisterReader& readRegister,
                                                 const MemoryReader& readMemory);
  static kolt_e_ret CalculateLinAddrFromRealAddr(uint32_t segment, uint32_t offset,
                                                 uint64_t* linear,
                                                 const RegisterReader& readRegister);
  static kolt_e_ret CalculatePhysAddrFromLinAddr(uint64_t linear, uint64_t* physical,
                                                 const RegisterReader& readRegister,
                                                 const ExtendedRegisterReader& readExtendedRegister,
                                                 const MemoryReader& readMemory);

  // Copies every field of a thread record except its chain link; throws code 1 for a null
  // record. Does not use the object.
  void CopyThreadState(kolt_s_thread_state* destination, const kolt_s_thread_state* source);

 protected:
  // Runs one operation inside the scope trace and the two handlers that keep every exception
  // inside the object: a KOLTStdException becomes KOLT_FAILED with its text as the last error,
  // any other exception KOLT_FAILED with "Unhandled Runtime Exception". The body is called in
  // place, never copied: a frame costs no allocation of its own.
  template <typename Body>
  kolt_e_ret RunFramed(const char* operationName, Body&& body) {
    using BodyType = std::remove_reference_t<Body>;
    return RunFramedBody(
        operationName,
        [](void* framed) -> kolt_e_ret { return (*static_cast<BodyType*>(framed))(); },
        const_cast<void*>(static_cast<const void*>(std::addressof(body))));
  }

  // The access functions bound to this object's own virtual slots, so that a derived class's
  // overrides are what the x86 operations call.
  RegisterReader OwnRegisterReader();
  RegisterWriter OwnRegisterWriter();
  ExtendedRegisterReader OwnExtendedRegisterReader();
  MemoryReader OwnMemoryReader();

  uint32_t processorType = PROCESSOR_TYPE_GENERIC_64;  // current thread's model; set at connection
  uint32_t coreClass = 5;                              // current thread's core class
  kolt_e_align alignment = KOLT_ALIGN_DEFAULT;         // element width of memory reads

 private:
  kolt_e_ret RunFramedBody(const char* operationName, kolt_e_ret (*invoke)(void* body), void* body);
  void CatchKoltException(const char* operationName, const KOLTStdException& exception);
  void CatchUnexpectedException(const char* operationName);

  std::string lastError;  // text of the last failure a handler caught; read and cleared once

 protected:
  KOLTCacheManager caches;  // the back end's memory and register caches
};
