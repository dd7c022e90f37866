// The server's Ioctl requests over the simulated target: argument checks, storing KPCR values,
// the NT kernel-base search and the memory reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/SafeArrayHolder.h"
#include "platform/vesk/VeskApi.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/MemoryTestSupport.h"
#include "tests/exdi/ServerSimFixture.h"

namespace exdi_test {
namespace {

using exdivesk::com::SafeArrayHolder;
using Bytes = std::vector<uint8_t>;

void PutLittleEndian(Bytes& bytes, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

// u32 code, u32 processor, u64 KPCR value.
Bytes StoreKpcrRequest(uint32_t processor, uint64_t kpcr) {
  Bytes bytes;
  PutLittleEndian(bytes, 0x8670, 4);
  PutLittleEndian(bytes, processor, 4);
  PutLittleEndian(bytes, kpcr, 8);
  return bytes;
}

// u32 code, u32 unused, u64 address, u64 count.
Bytes MemoryReadRequest(uint32_t code, uint64_t address, uint64_t count) {
  Bytes bytes;
  PutLittleEndian(bytes, code, 4);
  PutLittleEndian(bytes, 0, 4);
  PutLittleEndian(bytes, address, 8);
  PutLittleEndian(bytes, count, 8);
  return bytes;
}

Bytes CodeOnly(uint32_t code) {
  Bytes bytes;
  PutLittleEndian(bytes, code, 4);
  return bytes;
}

Bytes Contents(const SafeArrayHolder& array) {
  const auto* data = static_cast<const uint8_t*>(array.Get()->pvData);
  return Bytes(data, data + exdivesk::com::SafeArrayElementCount(array.Get()));
}

class IoctlTest : public ServerSimFixture {
 protected:
  // The caller's variable holds a stale value before the call, so that an answer leaving it
  // unwritten shows; the answer is taken into the holder (null when it was left).
  HRESULT Ioctl(const Bytes& input, DWORD outputSize, SafeArrayHolder& output) {
    SafeArrayHolder request = SafeArrayHolder::ByteVector(input.data(), input.size());
    EXPECT_TRUE(request);
    SAFEARRAY* const stale = reinterpret_cast<SAFEARRAY*>(std::uintptr_t{0x1234});
    SAFEARRAY* answered = stale;
    const HRESULT result = Server()->Ioctl(request.Get(), outputSize, &answered);
    EXPECT_NE(answered, stale) << "output left unwritten";
    output.Reset(answered == stale ? nullptr : answered);
    return result;
  }

  // Sizes the KPCR cache as the debugger does before it stores values.
  void CountProcessors() {
    DWORD count = 0;
    ASSERT_EQ(Server()->GetNumberOfProcessors(&count), S_OK);
    ASSERT_EQ(count, 4u);
  }

  size_t CountLogged(const std::string& text) const {
    const auto texts = LogTexts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
  }
};

TEST_F(IoctlTest, MalformedRequestsAreRefusedBeforeAnyTargetAccess) {
  CreateServerOrFail();
  ClearLog();
  SafeArrayHolder output;
  const Bytes request = CodeOnly(0x8671);
  SafeArrayHolder input = SafeArrayHolder::ByteVector(request.data(), request.size());
  SafeArrayHolder words = SafeArrayHolder::Attach(SafeArrayCreateVector(VT_I4, 0, 4));
  SafeArrayHolder empty = SafeArrayHolder::ByteVector(nullptr, 0);
  // A descriptor claiming eight bytes, with no data behind it.
  SAFEARRAY* descriptor = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 1, &descriptor), S_OK);
  descriptor->rgsabound[0].cElements = 8;
  SafeArrayHolder noData = SafeArrayHolder::Attach(descriptor);
  // Two dimensions: the first claims sixteen bytes, the other holds none, so nothing is behind it.
  static uint8_t behind[16] = {0x71, 0x86, 0x00, 0x00};
  SAFEARRAY* flat = nullptr;
  ASSERT_EQ(SafeArrayAllocDescriptorEx(VT_UI1, 2, &flat), S_OK);
  flat->fFeatures |= FADF_STATIC;
  flat->rgsabound[0].cElements = 0;
  flat->rgsabound[1].cElements = sizeof behind;
  flat->pvData = behind;
  SafeArrayHolder noRows = SafeArrayHolder::Attach(flat);
  const uint8_t three[] = {0x71, 0x86, 0x00};
  SafeArrayHolder short3 = SafeArrayHolder::ByteVector(three, sizeof three);
  // What the caller's variable holds before the call; every refusal leaves it null.
  SAFEARRAY* const stale = reinterpret_cast<SAFEARRAY*>(std::uintptr_t{0x1234});
  SAFEARRAY* untouched = nullptr;

  struct Case {
    const char* what;
    SAFEARRAY* input;
    SAFEARRAY** output;
    HRESULT expected;
    const char* line;
  };
  const Case cases[] = {
      {"no input", nullptr, &untouched, E_POINTER, "E_POINTER"},
      {"no output", input.Get(), nullptr, E_POINTER, "E_POINTER"},
      {"not bytes", words.Get(), &untouched, E_INVALIDARG, "E_INVALIDARG"},
      {"no data", noData.Get(), &untouched, E_INVALIDARG, "E_INVALIDARG"},
      {"empty", empty.Get(), &untouched, E_INVALIDARG, "E_INVALIDARG"},
      {"shorter than the code", short3.Get(), &untouched, E_INVALIDARG, "E_INVALIDARG"},
      {"a dimension of no elements", noRows.Get(), &untouched, E_INVALIDARG, "E_INVALIDARG"},
  };
  VeskSim_ClearCallLog();
  for (const Case& c : cases) {
    ClearLog();
    untouched = stale;
    EXPECT_EQ(Server()->Ioctl(c.input, 8, c.output), c.expected) << c.what;
    EXPECT_EQ(LogTexts(), std::vector<std::string>{c.line}) << c.what;
    if (c.output != nullptr) {
      EXPECT_EQ(untouched, nullptr) << c.what;
    }
  }
  EXPECT_EQ(VeskSim_CallCount(), 0u);
}

TEST_F(IoctlTest, UnknownCodeIsNotSupported) {
  CreateServerOrFail();
  ClearLog();
  SafeArrayHolder output;
  EXPECT_EQ(Ioctl(CodeOnly(0x8675), 8, output), E_FAIL);
  EXPECT_FALSE(output);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"8675", "IOCTL call 34421 is not supported"}));
}

TEST_F(IoctlTest, StoredKpcrIsHandedBackUpToTheRequestedSize) {
  CreateServerOrFail();
  ClearLog();
  CountProcessors();
  const uint64_t kpcr = 0xFFFFF80011223344ull;
  const struct {
    DWORD outputSize;
    Bytes expected;
  } cases[] = {
      {8, {0x44, 0x33, 0x22, 0x11, 0x00, 0xF8, 0xFF, 0xFF}},
      {16, {0x44, 0x33, 0x22, 0x11, 0x00, 0xF8, 0xFF, 0xFF}},
      {4, {0x44, 0x33, 0x22, 0x11}},
      {0, {}},
  };
  for (const auto& c : cases) {
    ClearLog();
    SafeArrayHolder output;
    ASSERT_EQ(Ioctl(StoreKpcrRequest(1, kpcr), c.outputSize, output), S_OK) << c.outputSize;
    ASSERT_TRUE(output) << c.outputSize;
    EXPECT_EQ(Contents(output), c.expected) << c.outputSize;
    EXPECT_EQ(LogTexts(),
              (std::vector<std::string>{"8670", "kpcrOffset for thread1 is fffff80011223344"}));
  }
  // The stored value answers without asking the target.
  VeskSim_ClearCallLog();
  ULONGLONG answered = 0;
  EXPECT_EQ(Server()->GetKPCRForProcessor(1, &answered), S_OK);
  EXPECT_EQ(answered, kpcr);
  EXPECT_EQ(VeskSim_CallCount(), 0u);
}

TEST_F(IoctlTest, KpcrRequestsThatCannotBeStoredAnswerNothingAndWrongLengthsAreRefused) {
  VeskSim_SetMsr(2, 0xC0000101, 0xFFFFF80000002000ull);
  CreateServerOrFail();
  ClearLog();
  Bytes tooLong = StoreKpcrRequest(1, 0x1000);
  tooLong.push_back(0);
  Bytes tooShort = StoreKpcrRequest(1, 0x1000);
  tooShort.pop_back();
  // Before the processors are counted there is no entry to store into.
  SafeArrayHolder output;
  EXPECT_EQ(Ioctl(StoreKpcrRequest(1, 0x1000), 8, output), S_OK);
  EXPECT_FALSE(output);
  EXPECT_EQ(Ioctl(StoreKpcrRequest(1, 0x1000), 0, output), S_OK);
  EXPECT_FALSE(output);

  CountProcessors();
  const struct {
    const char* what;
    Bytes request;
    HRESULT expected;
  } cases[] = {
      {"17 bytes", tooLong, E_INVALIDARG},
      {"15 bytes", tooShort, E_INVALIDARG},
      {"value 0", StoreKpcrRequest(1, 0), S_OK},
      {"processor beyond the count", StoreKpcrRequest(4, 0x1000), S_OK},
  };
  for (const auto& c : cases) {
    ClearLog();
    EXPECT_EQ(Ioctl(c.request, 8, output), c.expected) << c.what;
    EXPECT_FALSE(output) << c.what;
    EXPECT_EQ(Logged("E_INVALIDARG"), FAILED(c.expected)) << c.what;
  }
  EXPECT_FALSE(Logged("kpcrOffset for thread"));
  // Nothing was stored: processor 1's value still comes from its MSR.
  ULONGLONG answered = 0;
  EXPECT_EQ(Server()->GetKPCRForProcessor(1, &answered), S_OK);
  EXPECT_EQ(answered, 0xFFFFF80000002000ull);
}

TEST_F(IoctlTest, KernelBaseSearchRefusesEveryThreadOutsideRingZero) {
  for (uint32_t thread = 1; thread <= 4; ++thread) {
    ASSERT_EQ(VeskSim_SetRegister(thread, "cs", 0x33), 1u);
  }
  CreateServerOrFail();
  ClearLog();
  SafeArrayHolder output;
  EXPECT_EQ(Ioctl(CodeOnly(0x8671), 8, output), E_FAIL);
  EXPECT_FALSE(output);
  std::vector<std::string> expected = {"8671"};
  for (int index = 0; index < 4; ++index) {
    const std::string number = std::to_string(index);
    expected.push_back("Searching Kernel Address using thread " + number);
    expected.push_back("Thread " + number + " cannot be used for initializtion. CPL 3");
  }
  expected.push_back(
      "Failed to get the NT kernel address. Restart the session once the target has switched to "
      "kernel mode.");
  EXPECT_EQ(LogTexts(), expected);
}

TEST_F(IoctlTest, KernelBaseIsTheFirstImageBelowTheDivideErrorHandler) {
  // Thread index 0 runs user code; index 1 is in the kernel but its IDT cannot be read; index 2
  // has its IDT at 0x500000 with gate 0 pointing to 0x603123. The handler's own page is
  // unmapped, so a read of it would show; one page below it is unmapped too, the next holds no
  // image and the third starts with "MZ".
  ASSERT_EQ(VeskSim_SetRegister(1, "cs", 0x33), 1u);
  ASSERT_EQ(VeskSim_SetRegister(2, "idtbas", 0x7000), 1u);
  ASSERT_EQ(VeskSim_SetRegister(3, "idtbas", 0x500000), 1u);
  VeskSim_SetMsr(3, 0xC0000082, 0xFFFFF80001234567ull);
  const uint8_t gate0[16] = {0x23, 0x31, 0x10, 0x00, 0x00, 0x8E, 0x60, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  VeskSim_WritePhysical(0x500000, gate0, sizeof gate0);
  const uint8_t noImage[2] = {0x4D, 0x00};
  VeskSim_WritePhysical(0x601000, noImage, sizeof noImage);
  const uint8_t image[2] = {'M', 'Z'};
  VeskSim_WritePhysical(0x600000, image, sizeof image);
  CreateServerOrFail();
  ClearLog();

  SafeArrayHolder output;
  ASSERT_EQ(Ioctl(CodeOnly(0x8671), 8, output), S_OK);
  ASSERT_TRUE(output);
  EXPECT_EQ(Contents(output), (Bytes{0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                            "8671",
                            "Searching Kernel Address using thread 0",
                            "Thread 0 cannot be used for initializtion. CPL 3",
                            "Searching Kernel Address using thread 1",
                            "Failed to read MSR c0000082",
                            "Searching Kernel Address using thread 2",
                            "KU32_LSTAR_MSR value = fffff80001234567",
                            "Vector address found = 603123",
                            "Failed to read address 602000",
                            "SysApp Base address found at 600000",
                        }));
  // The thread that found the base stays the current one.
  EXPECT_EQ(CurrentThreadName(), "Thread 3");
}

TEST_F(IoctlTest, KernelBaseScanEndsAtAddressZero) {
  // A handler in the fourth page: the scan tries the three pages below it and does not wrap to
  // the top of the address space. Page 0x1000 holds the GDT, the others are unmapped.
  ASSERT_EQ(VeskSim_SetRegister(1, "idtbas", 0x500000), 1u);
  for (uint32_t thread = 2; thread <= 4; ++thread) {
    ASSERT_EQ(VeskSim_SetRegister(thread, "cs", 0x33), 1u);
  }
  const uint8_t gate0[16] = {0x23, 0x31, 0x10, 0x00, 0x00, 0x8E, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  VeskSim_WritePhysical(0x500000, gate0, sizeof gate0);
  CreateServerOrFail();
  ClearLog();
  SafeArrayHolder output;
  EXPECT_EQ(Ioctl(CodeOnly(0x8671), 8, output), E_FAIL);
  std::vector<std::string> scanned;
  for (const std::string& text : LogTexts()) {
    if (text.rfind("Failed to read address ", 0) == 0) {
      scanned.push_back(text);
    }
  }
  EXPECT_EQ(scanned,
            (std::vector<std::string>{"Failed to read address 2000", "Failed to read address 0"}));
  EXPECT_TRUE(Logged("Vector address found = 3123"));
}

TEST_F(IoctlTest, KernelBaseSearchSkipsThreadsWhoseCodeSegmentCannotBeRead) {
  CreateServerOrFail();
  ClearLog();
  // Registers read alone (slot 4) and in batches (slot 6).
  VeskSim_FailAlways(VESK_SERVICE_REGISTER, 4, VESK_E_REGISTER_NOT_SUPPORTED, "no such register");
  VeskSim_FailAlways(VESK_SERVICE_REGISTER, 6, VESK_E_REGISTER_NOT_SUPPORTED, "no such register");
  SafeArrayHolder output;
  EXPECT_EQ(Ioctl(CodeOnly(0x8671), 8, output), E_FAIL);
  EXPECT_FALSE(output);
  EXPECT_EQ(CountLogged("Failed to read value for CS register"), 4u);
  EXPECT_TRUE(Logged("Failed to get the NT kernel address."));
}

TEST_F(IoctlTest, MemoryReadsOfTheWrongLengthAreRefused) {
  CreateServerOrFail();
  VeskSim_ClearCallLog();
  for (const uint32_t code : {0x8672u, 0x8673u, 0x8674u}) {
    for (const bool longer : {false, true}) {
      Bytes bytes = MemoryReadRequest(code, 0x401000, 16);
      if (longer) {
        bytes.push_back(0);
      } else {
        bytes.pop_back();
      }
      ClearLog();
      SafeArrayHolder output;
      EXPECT_EQ(Ioctl(bytes, 16, output), E_INVALIDARG) << std::hex << code;
      EXPECT_FALSE(output) << std::hex << code;
      EXPECT_TRUE(Logged("E_INVALIDARG")) << std::hex << code;
    }
  }
  EXPECT_EQ(ServiceCalls(VESK_SERVICE_MEMORY), 0u);
}

TEST_F(IoctlTest, FailedMemoryReadsNameTheirRequest) {
  CreateServerOrFail();
  ClearLog();
  const struct {
    uint32_t code;
    const char* line;
  } cases[] = {
      {0x8672, "Error Ioctl Special register read 7ff0000000"},
      {0x8673, "Error Ioctl System mem read7ff0000000"},
      {0x8674, "Error Ioctl Hypervisor mode mem read 7ff0000000"},
  };
  for (const auto& c : cases) {
    ClearLog();
    SafeArrayHolder output;
    // Far above the mapped 16 MiB: no translation.
    EXPECT_EQ(Ioctl(MemoryReadRequest(c.code, 0x7FF0000000ull, 16), 16, output), E_FAIL);
    EXPECT_FALSE(output);
    EXPECT_TRUE(Logged(c.line)) << c.line;
  }
}

TEST_F(IoctlTest, SystemMemReadUsesOnlyTheLowHalfOfTheCount) {
  const uint8_t code[16] = {0x48, 0x89, 0x5C, 0x24, 0x08, 0x57, 0x48, 0x83,
                            0xEC, 0x20, 0x48, 0x8B, 0xF9, 0xE8, 0x00, 0x00};
  VeskSim_WritePhysical(0x402000, code, sizeof code);
  CreateServerOrFail();
  ClearLog();
  SafeArrayHolder output;
  ASSERT_EQ(Ioctl(MemoryReadRequest(0x8673, 0x402000, (1ull << 32) | 16), 0, output), S_OK);
  ASSERT_TRUE(output);
  EXPECT_EQ(Contents(output), Bytes(code, code + sizeof code));
}

}  // namespace
}  // namespace exdi_test
