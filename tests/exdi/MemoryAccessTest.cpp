// The debugger's memory and I/O-port access: argument checks, the alignment around reads, the
// bytes moved, and the failure lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/VeskSimControl.h"
#include "tests/exdi/MemoryTestSupport.h"
#include "tests/exdi/ServerSimFixture.h"

namespace exdi_test {
namespace {

using exdivesk::com::SafeArrayHolder;

// The default target maps the low 16 MiB one to one, so these are linear and physical alike.
constexpr uint64_t kData = 0x402000;
// Slots within VESK_SERVICE_MEMORY, used both to pick calls out of the call log and to aim a
// failure rule at one function.
constexpr uint32_t kReadWithWidthSlot = 12;
constexpr uint32_t kWriteMemorySlot = 1;
// Preloaded into the byte-count outputs. If it is still there after a call, the method did not
// write its output, which a preloaded 0 could not tell from a reported count of 0.
constexpr DWORD kUntouched = 0xCCCCCCCC;

class MemoryAccessTest : public ServerSimFixture {
 protected:
  void SetUp() override {
    ServerSimFixture::SetUp();
    CreateServerOrFail();
    // Cleared after the server is created, so that tests count only the calls and log lines they
    // cause themselves.
    VeskSim_ClearCallLog();
    ClearLog();
  }

  // Returns the first log text that begins with the prefix; rfind with position 0 can match only
  // at the start. Without a match the result is empty, so a caller that then searches it for the
  // error text fails and prints an empty line.
  std::string LineStartingWith(const std::string& prefix) const {
    for (const std::string& text : LogTexts()) {
      if (text.rfind(prefix, 0) == 0) {
        return text;
      }
    }
    return {};
  }
};

// ---------------------------------------------------------------------------------------------
// Argument errors

struct ArgumentCase {
  const char* name;
  // Calls the method with the prepared arrays; out receives any array handed back.
  std::function<HRESULT(IeXdiServer3*, SAFEARRAY* bytes, SAFEARRAY* twoDimensional,
                        SAFEARRAY* integers, SAFEARRAY** out, DWORD* written)>
      call;
  HRESULT result;
  const char* note;  // the log line, or null for none
};

TEST_F(MemoryAccessTest, ArgumentErrorsAnswerWithoutTouchingTheTarget) {
  const SafeArrayHolder bytes = ByteArray({1, 2, 3, 4});
  // Two by two bytes: the element type and the total of four match the good array, so only the
  // number of dimensions can be the reason for refusal.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  const SafeArrayHolder twoDimensional =
      SafeArrayHolder::Attach(SafeArrayCreate(VT_UI1, 2, bounds));
  // One dimension of four elements, like the good array, but of 4-byte integers, so only the
  // element type is wrong.
  const SafeArrayHolder integers = SafeArrayHolder::Attach(SafeArrayCreateVector(VT_I4, 0, 4));
  ASSERT_TRUE(bytes && twoDimensional && integers);
  const auto otherSpace = static_cast<ADDRESS_SPACE_TYPE>(2);

  // Addresses and the other arguments are valid in each row, which leaves one cause for the error.
  // The methods differ on a missing output: the virtual read answers E_POINTER, the physical and
  // port reads E_INVALIDARG. An unknown address space is refused too, but without a log line.
  const ArgumentCase cases[] = {
      {"virtual read without output",
       [](auto* s, auto*, auto*, auto*, auto**, auto*) {
         return s->ReadVirtualMemory(kData, 4, nullptr);
       },
       E_POINTER, "E_POINTER"},
      {"virtual write without bytes",
       [](auto* s, auto*, auto*, auto*, auto**, auto* w) {
         return s->WriteVirtualMemory(kData, nullptr, w);
       },
       E_POINTER, "E_POINTER"},
      {"virtual write without count",
       [](auto* s, auto* b, auto*, auto*, auto**, auto*) {
         return s->WriteVirtualMemory(kData, b, nullptr);
       },
       E_POINTER, "E_POINTER"},
      {"virtual write of two dimensions",
       [](auto* s, auto*, auto* t, auto*, auto**, auto* w) {
         return s->WriteVirtualMemory(kData, t, w);
       },
       E_INVALIDARG, "E_INVALIDARG"},
      {"virtual write of integers",
       [](auto* s, auto*, auto*, auto* i, auto**, auto* w) {
         return s->WriteVirtualMemory(kData, i, w);
       },
       E_INVALIDARG, "E_INVALIDARG"},
      {"physical read without output",
       [](auto* s, auto*, auto*, auto*, auto**, auto*) {
         return s->ReadPhysicalMemoryOrPeriphIO(kData, astPhysicalMemory, 4, nullptr);
       },
       E_INVALIDARG, "E_INVALIDARG"},
      {"port read without output",
       [](auto* s, auto*, auto*, auto*, auto**, auto*) {
         return s->ReadPhysicalMemoryOrPeriphIO(0x80, astIoSpace, 1, nullptr);
       },
       E_INVALIDARG, "E_INVALIDARG"},
      {"read of address space 2",
       [otherSpace](auto* s, auto*, auto*, auto*, auto** o, auto*) {
         return s->ReadPhysicalMemoryOrPeriphIO(kData, otherSpace, 4, o);
       },
       E_INVALIDARG, nullptr},
      {"physical write without bytes",
       [](auto* s, auto*, auto*, auto*, auto**, auto* w) {
         return s->WritePhysicalMemoryOrPeriphIO(kData, astPhysicalMemory, nullptr, w);
       },
       E_POINTER, "E_POINTER"},
      {"port write without count",
       [](auto* s, auto* b, auto*, auto*, auto**, auto*) {
         return s->WritePhysicalMemoryOrPeriphIO(0x80, astIoSpace, b, nullptr);
       },
       E_POINTER, "E_POINTER"},
      {"physical write of two dimensions",
       [](auto* s, auto*, auto* t, auto*, auto**, auto* w) {
         return s->WritePhysicalMemoryOrPeriphIO(kData, astPhysicalMemory, t, w);
       },
       E_INVALIDARG, "E_INVALIDARG"},
      {"port write of integers",
       [](auto* s, auto*, auto*, auto* i, auto**, auto* w) {
         return s->WritePhysicalMemoryOrPeriphIO(0x80, astIoSpace, i, w);
       },
       E_INVALIDARG, "E_INVALIDARG"},
      {"write of address space 2",
       [otherSpace](auto* s, auto* b, auto*, auto*, auto**, auto* w) {
         return s->WritePhysicalMemoryOrPeriphIO(kData, otherSpace, b, w);
       },
       E_INVALIDARG, nullptr},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    VeskSim_ClearCallLog();
    SAFEARRAY* out = nullptr;
    DWORD written = kUntouched;
    EXPECT_EQ(c.call(Server(), bytes.Get(), twoDimensional.Get(), integers.Get(), &out, &written),
              c.result);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(written, kUntouched);
    // The refusal has to come before the target is accessed, not as the result of a failed access.
    EXPECT_EQ(TargetAccesses(), 0u);
    if (c.note != nullptr) {
      EXPECT_TRUE(Logged(c.note));
    } else {
      // Both error names used in the table begin with E_, so this one check rules out either note.
      EXPECT_FALSE(Logged("E_"));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reads and the alignment

struct ReadCase {
  const char* name;
  bool physical;
  DWORD size;
  bool fails;
  // The element count and size expected in the library call. Virtual reads use elements of 8 bytes
  // and physical ones of 4, with the count rounded up: 5 virtual bytes need 1 element of 8, and
  // 4096 physical bytes need 1024 of 4.
  uint32_t elementCount;
  uint32_t elementSize;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class MemoryReadTest : public MemoryAccessTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(MemoryReadTest, ReadsSetTheirAlignmentAndPutTheOldOneBack) {
  const ReadCase& c = GetParam();
  const auto memory = Pattern(c.size, 0x31);
  VeskSim_WritePhysical(kData, memory.data(), c.size);
  // ExchangeAlignment sets the new value and returns the previous one. Moving from 8 to 16 first
  // makes a read that merely resets to the starting alignment fail the later check.
  ASSERT_EQ(ExchangeAlignment(*Object(), KOLT_ALIGN_16), KOLT_ALIGN_8);
  if (c.fails) {
    // The rule fails a single call, so a silent retry would succeed; the check for exactly one
    // logged read below catches that as well.
    VeskSim_FailOnce(VESK_SERVICE_MEMORY, kReadWithWidthSlot, VESK_E_INVALID_ADDRESS,
                     "no such page");
  }
  VeskSim_ClearCallLog();

  SAFEARRAY* out = nullptr;
  const HRESULT result =
      c.physical ? Server()->ReadPhysicalMemoryOrPeriphIO(kData, astPhysicalMemory, c.size, &out)
                 : Server()->ReadVirtualMemory(kData, c.size, &out);

  const auto reads = CallsOf(VESK_SERVICE_MEMORY, kReadWithWidthSlot);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].args[1], c.elementCount);
  EXPECT_EQ(reads[0].args[2], c.elementSize);
  // Runs before the failing cases branch off, because the old alignment must also come back when
  // the read fails. The exchange itself returns the setting to 8.
  EXPECT_EQ(ExchangeAlignment(*Object(), KOLT_ALIGN_8), KOLT_ALIGN_16) << "alignment put back";
  const std::string kind = c.physical ? "physical" : "virtual";
  if (c.fails) {
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(out, nullptr);
    // The failure line gives a physical address in decimal, here 4202496, but a virtual one in
    // hex. The trace lines of successful reads use hex for both.
    const std::string address = c.physical ? std::to_string(kData) : "402000";
    const std::string line =
        LineStartingWith("Failed to read from " + kind + " memory address " + address + " Error: ");
    EXPECT_NE(line.find("no such page"), std::string::npos) << line;
    return;
  }
  ASSERT_EQ(result, S_OK);
  // The 5-byte read fetched a whole element of 8 bytes, so this also checks that the 3 surplus
  // bytes are not handed out.
  EXPECT_EQ(TakeBytes(out), memory);
  EXPECT_TRUE(Logged("Read " + kind + " memory addr: 402000"));
  EXPECT_TRUE(Logged("Read " + kind + " memory size: " + std::to_string(c.size)));
  // The trace shows the first byte of a physical read, but the first two bytes of a virtual one,
  // low byte first: 0x34 followed by 0x12 is 0x1234, logged as 4660.
  const unsigned value = c.physical ? memory[0] : memory[0] | memory[1] << 8;
  EXPECT_TRUE(Logged("Read " + kind + " memory value: " + std::to_string(value)));
}

// The last argument turns the name field into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Reads, MemoryReadTest,
                         ::testing::Values(ReadCase{"Virtual", false, 5, false, 1, 8},
                                           ReadCase{"VirtualFailing", false, 16, true, 2, 8},
                                           ReadCase{"PhysicalPageWithoutDma", true, 4096, false,
                                                    1024, 4},
                                           ReadCase{"PhysicalFailing", true, 8, true, 2, 4}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(MemoryAccessTest, EmptyReadsHandOutAnEmptyArray) {
  for (const bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical" : "virtual");
    SAFEARRAY* out = nullptr;
    const HRESULT result =
        physical ? Server()->ReadPhysicalMemoryOrPeriphIO(kData, astPhysicalMemory, 0, &out)
                 : Server()->ReadVirtualMemory(kData, 0, &out);
    ASSERT_EQ(result, S_OK);
    // A size of zero succeeds with a real array of no elements, not a null pointer, so a caller
    // can treat it like any other result.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(exdivesk::com::SafeArrayElementCount(out), 0u);
    TakeBytes(out);
  }
  EXPECT_EQ(TargetAccesses(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Writes

TEST_F(MemoryAccessTest, WritesStoreTheBytesAndLeaveTheAlignment) {
  for (const bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical" : "virtual");
    // The rounds use different addresses and patterns, so the physical round cannot pass on bytes
    // left by the virtual one.
    const uint64_t address = kData + (physical ? 0x100 : 0);
    const std::vector<uint8_t> bytes = Pattern(6, physical ? 0x50 : 0x60);
    const SafeArrayHolder array = ByteArray(bytes);
    // The first round finds the starting alignment of 8; the second finds the 16 that the first
    // left behind. Changing the order of the rounds breaks this expectation.
    ASSERT_EQ(ExchangeAlignment(*Object(), KOLT_ALIGN_16), physical ? KOLT_ALIGN_16 : KOLT_ALIGN_8);
    ClearLog();
    DWORD written = kUntouched;
    const HRESULT result = physical ? Server()->WritePhysicalMemoryOrPeriphIO(
                                          address, astPhysicalMemory, array.Get(), &written)
                                    : Server()->WriteVirtualMemory(address, array.Get(), &written);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(written, bytes.size());
    std::vector<uint8_t> stored(bytes.size());
    // Reads simulated memory directly, not through the server, so a mistake shared by the server's
    // write and read paths cannot hide. The one-to-one mapping lets the same address serve for the
    // virtual write.
    ASSERT_EQ(VeskSim_ReadPhysical(address, stored.data(), static_cast<uint32_t>(stored.size())),
              1u);
    EXPECT_EQ(stored, bytes);
    const std::string kind = physical ? "physical" : "virtual";
    std::ostringstream line;
    line << "Write " << kind << " memory addr: " << std::hex << address << " for 6 bytes";
    EXPECT_TRUE(Logged(line.str())) << line.str();
    EXPECT_EQ(ExchangeAlignment(*Object(), KOLT_ALIGN_16), KOLT_ALIGN_16) << "writes set none";
  }
}

TEST_F(MemoryAccessTest, FailedWritesLogAtLevelFourWithTheAddressSigned) {
  // Level 4 still lets the failure line through but holds back the level-5 trace, which the last
  // check of the loop relies on.
  SetLogLevel(4);
  const SafeArrayHolder array = ByteArray({1, 2, 3});
  constexpr uint64_t kKernelAddress = 0xFFFFF80000001000;
  for (const bool physical : {false, true}) {
    SCOPED_TRACE(physical ? "physical" : "virtual");
    ClearLog();
    VeskSim_FailOnce(VESK_SERVICE_MEMORY, kWriteMemorySlot, VESK_E_INVALID_ADDRESS, "no such page");
    DWORD written = kUntouched;
    const HRESULT result =
        physical ? Server()->WritePhysicalMemoryOrPeriphIO(kKernelAddress, astPhysicalMemory,
                                                           array.Get(), &written)
                 : Server()->WriteVirtualMemory(kKernelAddress, array.Get(), &written);
    EXPECT_EQ(result, E_FAIL);
    EXPECT_EQ(written, kUntouched);
    const std::string kind = physical ? "physical" : "virtual";
    // The top bit of the address is set, so as a signed 64-bit number it lies 0x7FFFFFFF000 below
    // zero, which is -8796093018112. Unlike the read failures, both kinds of write print it in
    // decimal.
    const std::string line =
        LineStartingWith("Failed to write to " + kind + " memory address -8796093018112 Error: ");
    EXPECT_NE(line.find("no such page"), std::string::npos) << line;
    EXPECT_FALSE(Logged("Write ")) << "the level-5 trace stays out";
  }
}

// ---------------------------------------------------------------------------------------------
// I/O ports

TEST_F(MemoryAccessTest, PortsAreWrittenAndReadInWidthsOneTwoAndFour) {
  const struct {
    DWORD width;
    uint32_t value;
  } cases[] = {{1, 0xA5}, {2, 0xBEEF}, {4, 0x12345678}};
  constexpr uint16_t kPort = 0x80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    std::vector<uint8_t> bytes(c.width);
    for (DWORD i = 0; i < c.width; ++i) {
      // Splits the value low byte first: 0xBEEF becomes EF, BE.
      bytes[i] = static_cast<uint8_t>(c.value >> (8 * i));
    }
    const SafeArrayHolder array = ByteArray(bytes);
    ClearLog();
    DWORD written = kUntouched;
    // No width is passed: the number of bytes in the array decides whether the port is written
    // with 1, 2 or 4 bytes.
    ASSERT_EQ(Server()->WritePhysicalMemoryOrPeriphIO(kPort, astIoSpace, array.Get(), &written),
              S_OK);
    EXPECT_EQ(written, c.width);
    // Must stop the test on zero, since the unsigned count minus one would otherwise wrap to a
    // huge index. The count grows over the rounds, so the last entry belongs to this round.
    ASSERT_GT(VeskSim_PortWriteCount(), 0u);
    VeskSim_PortWrite last{};
    ASSERT_EQ(VeskSim_GetPortWrite(VeskSim_PortWriteCount() - 1, &last), 1u);
    EXPECT_EQ(last.port, kPort);
    EXPECT_EQ(last.width, c.width);
    EXPECT_EQ(last.value, c.value);
    EXPECT_TRUE(Logged("Write to IO port: 128"));

    ClearLog();
    SAFEARRAY* out = nullptr;
    ASSERT_EQ(Server()->ReadPhysicalMemoryOrPeriphIO(kPort, astIoSpace, c.width, &out), S_OK);
    // The simulated port gives back what was just written, so the read must rebuild the same bytes
    // in the same order.
    EXPECT_EQ(TakeBytes(out), bytes);
    EXPECT_TRUE(Logged("Read IO port: 128"));
    EXPECT_TRUE(Logged("Read IO port size: " + std::to_string(c.width)));
    // The trace joins the bytes into one number and prints it in decimal: 0xBEEF appears as 48879.
    EXPECT_TRUE(Logged("Read IO port return value: " + std::to_string(c.value)));
  }
}

// Eight bytes form a valid array, so this is not an argument error: the answer is E_FAIL with a
// failure line, not E_INVALIDARG. Port 0x71 is printed as 113, directly after the word Port
// without a space, and level 2 is enough for both lines.
TEST_F(MemoryAccessTest, APortWidthOfEightFailsWithTheIoPortLine) {
  SetLogLevel(2);
  SAFEARRAY* out = nullptr;
  EXPECT_EQ(Server()->ReadPhysicalMemoryOrPeriphIO(0x71, astIoSpace, 8, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(Logged("Failed to read from IO Port113 Error: "));

  const SafeArrayHolder array = ByteArray(Pattern(8, 1));
  DWORD written = kUntouched;
  EXPECT_EQ(Server()->WritePhysicalMemoryOrPeriphIO(0x71, astIoSpace, array.Get(), &written),
            E_FAIL);
  EXPECT_EQ(written, kUntouched);
  EXPECT_TRUE(Logged("Failed to write to IO Port113 Error: "));
  // The refused write must not reach the port in part either, for example as two writes of 4
  // bytes.
  EXPECT_EQ(VeskSim_PortWriteCount(), 0u);
}

}  // namespace
}  // namespace exdi_test
