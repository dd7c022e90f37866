// The server's Windows-kernel support over the simulated target: processor count, KPCR values,
// the last breakpoint hit, MSR and CPUID reads and MSR writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vesk/VeskApi.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/ServerSimFixture.h"

namespace exdi_test {
namespace {

constexpr uint32_t MSR_GS_KERNEL_BASE = 0xC0000101;
constexpr uint32_t REGISTER_READ_MSR_SLOT = 0;
constexpr uint32_t REGISTER_WRITE_MSR_SLOT = 1;
// A processor number the default target (four threads) does not have.
constexpr DWORD kMissingProcessor = 4;

// Server methods number processors from 0, while the simulator numbers devices from 1: processor 2
// is device 3. The tests set up state by device number and query by processor number, so the two
// differ by one throughout.
class KernelSupportTest : public ServerSimFixture {
 protected:
  // Lists the device of each logged MSR read in call order, repeats included. A cached answer adds
  // no entry, so the list's length shows how often the target was asked. Clear the call log first
  // to leave out earlier reads.
  static std::vector<uint32_t> MsrReadDevices() {
    std::vector<uint32_t> devices;
    for (const VeskSim_Call& call : CallsOf(VESK_SERVICE_REGISTER, REGISTER_READ_MSR_SLOT)) {
      devices.push_back(call.deviceId);
    }
    return devices;
  }
};

TEST_F(KernelSupportTest, ProcessorCountIsTheHardwareThreadCount) {
  CreateServerOrFail();
  ClearLog();
  DWORD count = 0;
  EXPECT_EQ(Server()->GetNumberOfProcessors(&count), S_OK);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(Server()->GetNumberOfProcessors(nullptr), E_POINTER);
}

TEST_F(KernelSupportTest, KpcrIsReadOnceOnTheNamedProcessorAndCached) {
  VeskSim_SetMsr(3, MSR_GS_KERNEL_BASE, 0xFFFFF80012340000ull);
  CreateServerOrFail();
  ClearLog();
  DWORD count = 0;
  ASSERT_EQ(Server()->GetNumberOfProcessors(&count), S_OK);
  VeskSim_ClearCallLog();

  ULONGLONG kpcr = 0;
  ASSERT_EQ(Server()->GetKPCRForProcessor(2, &kpcr), S_OK);
  EXPECT_EQ(kpcr, 0xFFFFF80012340000ull);
  EXPECT_TRUE(Logged("MSR_GS_KERNEL_VALUE fffff80012340000"));
  kpcr = 0;
  ASSERT_EQ(Server()->GetKPCRForProcessor(2, &kpcr), S_OK);
  EXPECT_EQ(kpcr, 0xFFFFF80012340000ull);
  EXPECT_EQ(MsrReadDevices(), std::vector<uint32_t>{3});

  // The selected processor stays the current one.
  EXPECT_EQ(CurrentThreadName(), "Thread 3");
  EXPECT_EQ(Server()->GetKPCRForProcessor(2, nullptr), E_POINTER);
}

// Zero stands for "no KPCR": the MSR read succeeds, yet the call gives E_NOTIMPL and leaves the
// caller's variable alone. The zero is not cached, so a value the target sets later can still be
// found.
TEST_F(KernelSupportTest, KpcrOfZeroIsNotImplementedAndReadAgainNextTime) {
  VeskSim_SetMsr(2, MSR_GS_KERNEL_BASE, 0);
  CreateServerOrFail();
  ClearLog();
  DWORD count = 0;
  ASSERT_EQ(Server()->GetNumberOfProcessors(&count), S_OK);
  VeskSim_ClearCallLog();
  for (int attempt = 0; attempt < 2; ++attempt) {
    ULONGLONG kpcr = 0x5555;
    EXPECT_EQ(Server()->GetKPCRForProcessor(1, &kpcr), E_NOTIMPL);
    EXPECT_EQ(kpcr, 0x5555u);
  }
  // The cache was sized before the loop, so two reads on device 2 mean that the zero itself was
  // not kept.
  EXPECT_EQ(MsrReadDevices(), (std::vector<uint32_t>{2, 2}));
  EXPECT_TRUE(Logged("MSR_GS_KERNEL_VALUE 0"));
}

TEST_F(KernelSupportTest, KpcrOutsideTheCacheIsAnsweredButNotKept) {
  VeskSim_SetMsr(2, MSR_GS_KERNEL_BASE, 0xFFFFF80000001000ull);
  CreateServerOrFail();
  ClearLog();
  VeskSim_ClearCallLog();
  // Before the processors are counted the cache has no entries.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ULONGLONG kpcr = 0;
    EXPECT_EQ(Server()->GetKPCRForProcessor(1, &kpcr), S_OK);
    EXPECT_EQ(kpcr, 0xFFFFF80000001000ull);
  }
  EXPECT_EQ(MsrReadDevices(), (std::vector<uint32_t>{2, 2}));
  // A processor beyond the hardware threads cannot be selected.
  ULONGLONG kpcr = 0x5555;
  // Four threads give processors 0 to 3, so 4 is the first number out of range.
  EXPECT_EQ(Server()->GetKPCRForProcessor(4, &kpcr), E_FAIL);
  EXPECT_EQ(kpcr, 0x5555u);
}

// An MSR that cannot be read gives E_FAIL, unlike one that reads as zero, which gives E_NOTIMPL.
TEST_F(KernelSupportTest, KpcrReadFailureFails) {
  CreateServerOrFail();
  ClearLog();
  DWORD count = 0;
  ASSERT_EQ(Server()->GetNumberOfProcessors(&count), S_OK);
  // The simulated threads have no GS-base MSR unless a test sets one.
  ULONGLONG kpcr = 0x5555;
  EXPECT_EQ(Server()->GetKPCRForProcessor(0, &kpcr), E_FAIL);
  EXPECT_EQ(kpcr, 0x5555u);
}

// The last hit is the stop the debugger was told of; before it was told of any there is none.
TEST_F(KernelSupportTest, LastHitBreakpointIsTheStopLastTold) {
  ASSERT_EQ(VeskSim_SetRegister(1, "rip", 0x402345), 1u);
  CreateServerOrFail();
  ClearLog();
  DBGENG_EXDI3_GET_BREAKPOINT_HIT_OUT hit{};
  EXPECT_EQ(Server()->GetLastHitBreakpoint(&hit), E_FAIL);
  EXPECT_EQ(LogTexts(),
            std::vector<std::string>{"No stop was reported: no breakpoint hit to answer"});

  const Notification told = AskRunStatus(Server());
  ASSERT_EQ(told.status, rsHalted);
  ASSERT_EQ(told.address, 0x402345u);
  ClearLog();
  ASSERT_EQ(Server()->GetLastHitBreakpoint(&hit), S_OK);
  EXPECT_EQ(hit.Address, 0x402345u);
  EXPECT_EQ(hit.AccessWidth, 4u);
  EXPECT_EQ(hit.AccessType, 2u);
  EXPECT_EQ(hit.Type, 1u);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Last Hit Breakpoint: 402345"});

  ClearLog();
  EXPECT_EQ(Server()->GetLastHitBreakpoint(nullptr), E_POINTER);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"E_POINTER"});
}

TEST_F(KernelSupportTest, ReadMsrServesMsrsAndCpuidPseudoIndexesOfTheNamedProcessor) {
  // Processor 3 is the fourth hardware thread; the current one after connecting is the first.
  VeskSim_SetCpuid(4, 0, 1, 0xA0, 0xB0, 0xC0, 0xD0);
  // After the device come leaf and subleaf, then EAX, EBX, ECX and EDX. The values all differ, so
  // an answer from the wrong leaf or register shows.
  VeskSim_SetCpuid(4, 7, 0, 0xA7, 0xB7, 0xC7, 0xD7);
  VeskSim_SetCpuid(4, 0x12, 0x34, 0xA1234, 0xB1234, 0xC1234, 0xD1234);
  VeskSim_SetMsr(4, 0x1B, 0xFEE00A00);
  CreateServerOrFail();
  ClearLog();
  const struct {
    // A pseudo index has 0xFE on top, then one byte each for leaf, subleaf and the register's
    // lower-case ASCII letter. 0xFE123462 splits into leaf 0x12, subleaf 0x34 and 0x62, which is
    // 'b' for EBX.
    DWORD index;
    HRESULT expected;
    ULONGLONG value;
    const char* line;  // nullptr: no line
  } cases[] = {
      {0xFE000163, S_OK, 0xC0, nullptr},        // leaf 0, subleaf 1, ECX
      {0xFE070061, S_OK, 0xA7, nullptr},        // leaf 7, subleaf 0, EAX
      {0xFE123462, S_OK, 0xB1234, nullptr},     // leaf 0x12, subleaf 0x34, EBX
      {0xFE123464, S_OK, 0xD1234, nullptr},     // EDX
      {0xFE000064, S_OK, 0x6D695320, nullptr},  // leaf 0, subleaf 0, EDX of the default target
      {0xFE000065, E_INVALIDARG, 0, "E_INVALIDARG"},  // no fifth register
      {0xFE000041, E_INVALIDARG, 0, "E_INVALIDARG"},  // upper case names nothing
      {0x1B, S_OK, 0xFEE00A00, nullptr},              // local APIC base
      {0xC0000080, S_OK, 0xD01, nullptr},             // EFER
      {0x1234, E_FAIL, 0, "Failed rdmsr 1234"},
  };
  for (const auto& c : cases) {
    ClearLog();
    ULONGLONG value = 0;
    // Processor 3 is passed while device 1 is current, so the values set on device 4 come back
    // only if the call switches threads first.
    EXPECT_EQ(Server()->ReadMSR(3, c.index, &value), c.expected) << std::hex << c.index;
    EXPECT_EQ(value, c.value) << std::hex << c.index;
    EXPECT_EQ(LogTexts(),
              c.line == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.line})
        << std::hex << c.index;
  }
  ClearLog();
  EXPECT_EQ(Server()->ReadMSR(0, 0x1B, nullptr), E_POINTER);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"E_POINTER"});

  // A processor the target does not have reads nothing, MSR or CPUID.
  VeskSim_ClearCallLog();
  for (const DWORD index : {DWORD{0x1B}, DWORD{0xFE000163}}) {
    ULONGLONG value = 0x5555;
    EXPECT_EQ(Server()->ReadMSR(kMissingProcessor, index, &value), E_FAIL) << std::hex << index;
    EXPECT_EQ(value, 0x5555u);
  }
  // The count covers both passes of the loop: selecting the processor fails before any register
  // call, for the MSR and the CPUID index alike.
  EXPECT_EQ(CountOf(VESK_SERVICE_REGISTER, VESKSIM_ANY), 0u);
}

TEST_F(KernelSupportTest, FailedCpuidReadFails) {
  CreateServerOrFail();
  ClearLog();
  // Slot 8 is the CPUID read. Index 0xFE000163 asks for leaf 0, subleaf 1, the two numbers the log
  // line reports as eax and ecx.
  VeskSim_FailAlways(VESK_SERVICE_REGISTER, 8, VESK_E_REGISTER_NOT_SUPPORTED, "no cpuid");
  ULONGLONG value = 0x5555;
  EXPECT_EQ(Server()->ReadMSR(0, 0xFE000163, &value), E_FAIL);
  EXPECT_EQ(value, 0x5555u);
  EXPECT_TRUE(Logged("Failed cpuid for eax(0) ecx(1)"));
}

TEST_F(KernelSupportTest, WriteMsrWritesTheNamedProcessor) {
  CreateServerOrFail();
  ClearLog();
  ASSERT_EQ(Server()->WriteMSR(2, 0x1B, 0xFEE00800), S_OK);
  uint64_t written = 0;
  // Processor 2 is device 3, so the new value must appear there, while device 1 keeps the value it
  // started with.
  ASSERT_EQ(VeskSim_GetMsr(3, 0x1B, &written), 1u);
  EXPECT_EQ(written, 0xFEE00800u);
  ASSERT_EQ(VeskSim_GetMsr(1, 0x1B, &written), 1u);
  EXPECT_EQ(written, 0xFEE00900u) << "the current thread after connecting is left alone";

  VeskSim_ClearCallLog();
  EXPECT_EQ(Server()->WriteMSR(kMissingProcessor, 0x1B, 0), E_FAIL);
  // Without this check, a write landing on the current thread before the failure would go
  // unnoticed.
  EXPECT_EQ(CountOf(VESK_SERVICE_REGISTER, VESKSIM_ANY), 0u);

  VeskSim_FailAlways(VESK_SERVICE_REGISTER, REGISTER_WRITE_MSR_SLOT, VESK_E_REGISTER_NOT_SUPPORTED,
                     "read-only");
  ClearLog();
  EXPECT_EQ(Server()->WriteMSR(0, 0x1B, 0), E_FAIL);
  // A failed write is reported through the result alone, whereas a failed MSR read also logs a
  // "Failed rdmsr" line.
  EXPECT_EQ(LogTexts(), std::vector<std::string>{});
}

TEST_F(KernelSupportTest, KdVersionBlockIsNotImplemented) {
  CreateServerOrFail();
  ClearLog();
  SAFEARRAY* block = nullptr;
  EXPECT_EQ(Server()->ReadKdVersionBlock(64, &block), E_NOTIMPL);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"E_NOTIMPL"});
}

}  // namespace
}  // namespace exdi_test
