// MSRs, PCI configuration byte lanes, message-bus writes and the batches of the target-control
// object, seen as the port writes and library calls the simulator records.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/support/TargetControlSimFixture.h"

// Port writes compare and print as records (the simulator's record is a plain C one).
inline bool operator==(const VeskSim_PortWrite& a, const VeskSim_PortWrite& b) {
  // Both helpers stand in the global namespace beside the record, so that argument-dependent
  // lookup finds them from std::vector's comparison and from the test library's printer. Inside
  // exdivesk::test neither would be found there.
  return a.port == b.port && a.width == b.width && a.value == b.value;
}

// std::hex stays set on the stream, so the width prints in hex as well; the widths of 1, 2 and 4
// bytes read the same either way.
inline void PrintTo(const VeskSim_PortWrite& w, std::ostream* os) {
  *os << std::hex << "{0x" << w.port << ", " << w.width << ", 0x" << w.value << "}";
}

namespace exdivesk::test {
namespace {

// The MSR that the object serves as the register "efer" and not by an MSR call, so the batch tests
// use it as the request that cannot join the others.
constexpr std::uint32_t kEfer = 0xC0000080;
// Stands for a plain MSR, one that takes the MSR path.
constexpr std::uint32_t kApicBase = 0x1B;

// Gives each test a connected target with halted threads and a clean starting point for counting,
// and builds zeroed requests in which a test names only the fields it cares about.
class TargetControlExtendedRegisters : public TargetControlSimFixture {
 protected:
  // The order matters: connecting makes library calls of its own, so the log is cleared and the
  // port-write position taken only afterwards. Otherwise the exact counts and lists below would
  // include the connection's traffic.
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    ConnectToHaltedThreads();
    VeskSim_ClearCallLog();
    firstPortWrite = VeskSim_PortWriteCount();
  }

  // Reads from firstPortWrite to the present end and consumes nothing, so two calls in a row give
  // the same list. A test that wants the writes of its next step alone first moves firstPortWrite
  // to the current count.
  std::vector<VeskSim_PortWrite> PortWrites() const {
    std::vector<VeskSim_PortWrite> writes;
    for (std::uint32_t i = firstPortWrite; i < VeskSim_PortWriteCount(); ++i) {
      VeskSim_PortWrite write = {};
      VeskSim_GetPortWrite(i, &write);
      writes.push_back(write);
    }
    return writes;
  }

  static kolt_struct_s_kuextreg Msr(std::uint32_t index) {
    kolt_struct_s_kuextreg request = {};
    request.Instruction = KOLT_KUEXT_MSR;
    request.msr.msrIndex = index;
    return request;
  }
  // configAddress carries the device from bit 11 and the byte offset in its low bits, without the
  // enable bit: device 2 at offset 0x13 is 0x1013. Adding bit 31 and clearing the two lowest bits
  // is left to the object.
  static kolt_struct_s_kuextreg Pci(std::uint32_t configAddress, std::uint32_t size) {
    kolt_struct_s_kuextreg request = {};
    request.Instruction = KOLT_KUEXT_PCI_CONFIG;
    request.pci.addressPort = 0xCF8;
    request.pci.dataPort = 0xCFC;
    request.pci.configAddress = configAddress;
    request.pci.size = size;
    return request;
  }
  // An mcrx of 0 means that there is no extended-address register, which changes both the number
  // of writes and the place of the offset in the control word.
  static kolt_struct_s_kuextreg MessageBus(std::uint8_t mcrx, std::uint32_t regOffset) {
    kolt_struct_s_kuextreg request = {};
    request.Instruction = KOLT_KUEXT_MESSAGE_BUS;
    // Bus 0, device 0, function 1: shifted left by 8 and joined with the enable bit it gives
    // 0x80000100, the base of the addresses expected below, such as 0x800001D4 for the register at
    // 0xD4.
    request.msgbus.busDevFn = 0x0001;
    request.msgbus.mcrOffset = 0xD0;
    request.msgbus.mdrOffset = 0xD4;
    request.msgbus.mcrxOffset = mcrx;
    request.msgbus.port = 0x04;
    request.msgbus.regOffset = regOffset;
    request.msgbus.opcode = 0x11;
    return request;
  }

  // Tells a thrown failure from a returned KOLT_FAILED. If nothing is thrown, the test is marked
  // failed and 0 comes back, which differs from each code the tests expect; an exception of
  // another type passes through to the test framework.
  static KoltErrorCode FailureCode(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const KOLTStdException& exception) {
      return exception.Code();
    }
    ADD_FAILURE() << "no KOLTStdException";
    return 0;
  }

  // Index of the first simulator write that PortWrites() returns; tests move it forward between
  // steps.
  std::uint32_t firstPortWrite = 0;
};

// Needs no fixture: both lane functions are static and work on a word in memory, without a target.
TEST(PciByteLanes, ReadAndMergeByTheLaneTable) {
  struct LaneCase {
    std::uint32_t size;
    std::uint32_t offset;
    std::uint32_t read;    // what a read of the word 0xA1B2C3D4 gives
    std::uint32_t merged;  // 0xA1B2C3D4 with the value 0x11223344 written into the lane
    bool ok;
  };
  // Size 2 ignores the lowest offset bit, so offsets 0 and 1 share the low half. Size 3 fits only
  // at offsets 0 and 1, since from 2 on it would cross the word's end: at offset 1 a read gives
  // 0xA1B2C3D4 >> 8 = 0xA1B2C3, and a merge keeps 0xD4 and drops the value's top byte, giving
  // 0x223344D4. Sizes 4 and 9 take the whole word whatever the offset.
  const std::vector<LaneCase> cases = {
      {1, 0, 0xD4, 0xA1B2C344, true},
      {1, 3, 0xA1, 0x44B2C3D4, true},
      {2, 0, 0xC3D4, 0xA1B23344, true},
      {2, 1, 0xC3D4, 0xA1B23344, true},
      {2, 2, 0xA1B2, 0x3344C3D4, true},
      {2, 3, 0xA1B2, 0x3344C3D4, true},
      {3, 0, 0xB2C3D4, 0xA1223344, true},
      {3, 1, 0xA1B2C3, 0x223344D4, true},
      {3, 2, 0, 0, false},
      {3, 3, 0, 0, false},
      {4, 1, 0xA1B2C3D4, 0x11223344, true},
      {9, 2, 0xA1B2C3D4, 0x11223344, true},
  };
  for (const LaneCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " offset " << c.offset);
    std::uint32_t word = 0xA1B2C3D4;
    // The offset is passed as part of a larger address, 0x10 to 0x13, so the lane has to come from
    // its two lowest bits alone.
    const kolt_e_ret read = KOLTVESK::VESKKOLTBase::ReadByteLane(c.size, 0x10 | c.offset, &word);
    EXPECT_EQ(read == KOLT_OK, c.ok);
    if (c.ok) {
      EXPECT_EQ(word, c.read);
    }
    // The read replaced the word with the lane's value, so the merge needs the full word again.
    word = 0xA1B2C3D4;
    kolt_u_regval value = {};
    value.u32 = 0x11223344;
    const kolt_e_ret merged =
        KOLTVESK::VESKKOLTBase::WriteByteLane(c.size, &value, 0x10 | c.offset, &word);
    EXPECT_EQ(merged == KOLT_OK, c.ok);
    if (c.ok) {
      EXPECT_EQ(word, c.merged);
    }
  }
}

// Covers a lane that fits and one that does not, both over the same configuration word.
TEST_F(TargetControlExtendedRegisters, PciReadSelectsTheWordAndReturnsItsLane) {
  VeskSim_SetPciConfig(0, 2, 0, 0x10, 4, 0xA1B2C3D4);
  kolt_struct_s_kuextreg request = Pci((2u << 11) | 0x13, 1);
  kolt_u_regval value = {};
  ASSERT_EQ(target->ReadKUExtendedRegister(&request, &value), KOLT_OK);
  EXPECT_EQ(value.u32, 0xA1u);
  // One address write is enough for a read: 0x80000000 enables, 0x1000 is device 2, and offset
  // 0x13 is rounded down to 0x10. The two dropped bits pick lane 3, the top byte 0xA1.
  EXPECT_EQ(PortWrites(), (std::vector<VeskSim_PortWrite>{{0xCF8, 4, 0x80001010}}));

  // Three bytes from offset 2 would run past the word, so the lane step refuses them.
  request = Pci((2u << 11) | 0x12, 3);
  EXPECT_EQ(target->ReadKUExtendedRegister(&request, &value), KOLT_FAILED);
  // One port read per request: the refused one also fetched its word, because the lane is checked
  // only after the read.
  EXPECT_EQ(CountOf(VESK_SERVICE_MEMORY, SlotOf(&Service_Memory::ReadIO)), 2u);
}

TEST_F(TargetControlExtendedRegisters, PciWriteMergesTheLaneAndLeavesTheAddressPortDisabled) {
  VeskSim_SetPciConfig(0, 2, 0, 0x10, 4, 0xA1B2C3D4);
  kolt_struct_s_kuextreg request = Pci((2u << 11) | 0x12, 2);
  kolt_u_regval value = {};
  value.u32 = 0x5566;
  ASSERT_EQ(target->WriteKUExtendedRegister(&request, &value), KOLT_OK);
  // A narrow write is a read-modify-write. The first address write serves the read of the old
  // word, the second selects it again for the data write, and the last repeats the address without
  // bit 31. Here 0x5566 replaces the upper half of 0xA1B2C3D4 and the lower half 0xC3D4 survives.
  EXPECT_EQ(PortWrites(), (std::vector<VeskSim_PortWrite>{{0xCF8, 4, 0x80001010},
                                                          {0xCF8, 4, 0x80001010},
                                                          {0xCFC, 4, 0x5566C3D4},
                                                          {0xCF8, 4, 0x00001010}}));
  EXPECT_EQ(VeskSim_GetPciConfig(0, 2, 0, 0x10, 4), 0x5566C3D4u);

  firstPortWrite = VeskSim_PortWriteCount();
  request = Pci((2u << 11) | 0x11, 3);
  value.u32 = 0xFF778899;
  // The value's top byte 0xFF lies outside the three-byte lane and is dropped: 0x778899 moves up
  // by 8 bits over the remaining 0xD4.
  ASSERT_EQ(target->WriteKUExtendedRegister(&request, &value), KOLT_OK);
  EXPECT_EQ(VeskSim_GetPciConfig(0, 2, 0, 0x10, 4), 0x778899D4u);
}

TEST_F(TargetControlExtendedRegisters, MessageBusWritesGoThroughTheConfigurationPorts) {
  kolt_u_regval value = {};
  value.u32 = 0xCAFE;
  kolt_struct_s_kuextreg request = MessageBus(0xD8, 0x12345);
  ASSERT_EQ(target->WriteKUExtendedRegister(&request, &value), KOLT_OK);
  // The data register comes first, then the upper offset bits, and the control word last, because
  // writing the control word starts the transaction. Offset 0x12345 splits into 0x12300 for the
  // extended register and 0x45, which lands in bits 8 to 15 of 0x11044500, below opcode 0x11 and
  // port 0x04.
  EXPECT_EQ(PortWrites(), (std::vector<VeskSim_PortWrite>{{0xCF8, 4, 0x800001D4},
                                                          {0xCFC, 4, 0xCAFE},
                                                          {0xCF8, 4, 0x800001D8},
                                                          {0xCFC, 4, 0x12300},
                                                          {0xCF8, 4, 0x800001D0},
                                                          {0xCFC, 4, 0x11044500}}));

  firstPortWrite = VeskSim_PortWriteCount();
  request = MessageBus(0, 0x45);
  ASSERT_EQ(target->WriteKUExtendedRegister(&request, &value), KOLT_OK);
  // Without the extended register its pair of writes is gone and the offset sits in the lowest
  // byte of the control word: 0x11040045, not 0x11044500.
  EXPECT_EQ(PortWrites(), (std::vector<VeskSim_PortWrite>{{0xCF8, 4, 0x800001D4},
                                                          {0xCFC, 4, 0xCAFE},
                                                          {0xCF8, 4, 0x800001D0},
                                                          {0xCFC, 4, 0x11040045}}));

  // Without an extended-address register an offset above 8 bits cannot be sent.
  firstPortWrite = VeskSim_PortWriteCount();
  request = MessageBus(0, 0x1FF);
  EXPECT_EQ(target->WriteKUExtendedRegister(&request, &value), KOLT_FAILED);
  // The data register is already written when the offset is refused; no control word follows, so
  // no transaction starts.
  EXPECT_EQ(PortWrites(),
            (std::vector<VeskSim_PortWrite>{{0xCF8, 4, 0x800001D4}, {0xCFC, 4, 0xCAFE}}));

  // Message-bus reads are not offered at all: they throw code 4, while the bad offset above came
  // back as KOLT_FAILED. Callers must handle both ways of failing.
  EXPECT_EQ(FailureCode([&] { target->ReadKUExtendedRegister(&request, &value); }), 4u);
  request.Instruction = KOLT_KUEXT_VMREAD;
  EXPECT_EQ(FailureCode([&] { target->ReadKUExtendedRegister(&request, &value); }), 4u);
  EXPECT_EQ(FailureCode([&] { target->WriteKUExtendedRegister(&request, &value); }), 4u);
}

TEST_F(TargetControlExtendedRegisters, EferGoesThroughTheRegisterPathOtherMsrsThroughTheMsrPath) {
  kolt_struct_s_kuextreg request = Msr(kEfer);
  kolt_u_regval value = {};
  ASSERT_EQ(target->ReadKUExtendedRegister(&request, &value), KOLT_OK);
  EXPECT_EQ(value.u64 & 0x500, 0x500u);  // LME and LMA of the default target
  // The recorded call carries the register's name as its text, which proves that this MSR index
  // was turned into a register read.
  const auto registerReads =
      CallsOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegister));
  ASSERT_EQ(registerReads.size(), 1u);
  EXPECT_STREQ(registerReads[0].text, "efer");

  request = Msr(kApicBase);
  ASSERT_EQ(target->ReadKUExtendedRegister(&request, &value), KOLT_OK);
  EXPECT_EQ(value.u64, 0xFEE00900u);
  // Differs from the value just read only in bit 8, so the stored value shows that the write took
  // effect.
  value.u64 = 0xFEE00800;
  ASSERT_EQ(target->WriteKUExtendedRegister(&request, &value), KOLT_OK);
  std::uint64_t stored = 0;
  // Asks the simulator and not the object, so a value held in the object's cache cannot pass for a
  // completed write.
  ASSERT_EQ(VeskSim_GetMsr(1, kApicBase, &stored), 1u);
  EXPECT_EQ(stored, 0xFEE00800u);
}

TEST_F(TargetControlExtendedRegisters, BatchReadCollectsPlainMsrsIntoOneCall) {
  VeskSim_SetMsr(1, 0x10, 0x1111);
  VeskSim_SetMsr(1, 0x20, 0x2222);
  // Index 0x20 stands at both ends and the efer request between plain ones, so the results must be
  // put back by position and not simply in the order of the batch.
  std::vector<kolt_struct_s_kuextreg> requests = {Msr(0x20), Msr(0x10), Msr(kEfer), Msr(0x20)};
  std::vector<kolt_u_regval> values(requests.size());
  ASSERT_EQ(target->ReadKUExtendedRegisters(requests.data(), values.data(), 4, nullptr), KOLT_OK);
  EXPECT_EQ(CountOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadMsrs)), 1u);
  EXPECT_EQ(values[0].u64, 0u);  // the repeated index fills only its last position
  EXPECT_EQ(values[1].u64, 0x1111u);
  EXPECT_NE(values[2].u64, 0u);
  EXPECT_EQ(values[3].u64, 0x2222u);

  // A thread record picks the thread by position.
  VeskSim_SetMsr(3, 0x10, 0x3333);
  VeskSim_SetMsr(3, 0x20, 0x4444);
  // Positions count from 0 and the simulator's thread ids from 1, so index 2 is thread 3, whose
  // values differ from those of thread 1.
  kolt_s_thread_state third = {};
  third.threadIndex = 2;
  ASSERT_EQ(target->ReadKUExtendedRegisters(requests.data(), values.data(), 2, &third), KOLT_OK);
  EXPECT_EQ(values[1].u64, 0x3333u);

  EXPECT_EQ(
      FailureCode([&] { target->ReadKUExtendedRegisters(nullptr, values.data(), 1, nullptr); }),
      1u);
}

TEST_F(TargetControlExtendedRegisters, BatchWriteByScope) {
  // Starts all four threads from a known 0, so that finding 0xAB later can only come from the
  // batch write.
  for (std::uint32_t thread = 1; thread <= 4; ++thread) VeskSim_SetMsr(thread, 0x10, 0);
  std::vector<kolt_struct_s_kuextreg> requests = {Msr(0x10)};
  std::vector<kolt_u_regval> values(1);
  values[0].u64 = 0xAB;
  // Scope 0 writes to every thread and needs no thread record.
  ASSERT_EQ(target->WriteKUExtendedRegisters(requests.data(), values.data(), 1, nullptr, 0),
            KOLT_OK);
  for (std::uint32_t thread = 1; thread <= 4; ++thread) {
    std::uint64_t stored = 0;
    ASSERT_EQ(VeskSim_GetMsr(thread, 0x10, &stored), 1u);
    EXPECT_EQ(stored, 0xABu) << thread;
  }

  kolt_s_thread_state second = {};
  second.threadIndex = 1;
  values[0].u64 = 0xCD;
  VeskSim_ClearCallLog();
  // Scope 1 writes to the given thread only; position 1 is the device with id 2. The cleared log
  // keeps the earlier writes to all threads out of the count.
  ASSERT_EQ(target->WriteKUExtendedRegisters(requests.data(), values.data(), 1, &second, 1),
            KOLT_OK);
  const auto writes = CallsOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::WriteMsrs));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].deviceId, 2u);

  // Scope 1 without a record has no thread to act on and throws code 1 instead of falling back to
  // the current thread.
  EXPECT_EQ(FailureCode([&] {
              target->WriteKUExtendedRegisters(requests.data(), values.data(), 1, nullptr, 1);
            }),
            1u);
  EXPECT_EQ(FailureCode([&] {
              target->WriteKUExtendedRegisters(requests.data(), values.data(), 1, nullptr, 3);
            }),
            1u);
}

TEST_F(TargetControlExtendedRegisters, BatchWriteWithoutPlainMsrsRunsItsRequestsOnce) {
  std::vector<kolt_struct_s_kuextreg> requests = {Msr(kEfer)};
  std::vector<kolt_u_regval> values(1);
  kolt_u_regval efer = {};
  kolt_struct_s_kuextreg read = Msr(kEfer);
  ASSERT_EQ(target->ReadKUExtendedRegister(&read, &efer), KOLT_OK);
  // Writes back the value just read, so the target's mode bits stay as they were.
  values[0] = efer;
  VeskSim_ClearCallLog();
  ASSERT_EQ(target->WriteKUExtendedRegisters(requests.data(), values.data(), 1, nullptr, 0),
            KOLT_OK);
  // With scope 0 a plain MSR would be written on each of the four threads, but a request that
  // takes the register path runs a single time.
  EXPECT_EQ(CountOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::WriteRegister)), 1u);
}

TEST_F(TargetControlExtendedRegisters, ABatchWithNoThreadToActOnFails) {
  // The disconnect comes before the topology is replaced, and the new connection then finds a
  // domain with no threads under it. Scope 0 has nothing to loop over, which is reported as code
  // 56 and not as an empty success.
  ASSERT_EQ(target->DisConnect(), KOLT_OK);
  VeskSim_ClearTopology();
  VeskSim_AddTargetDomain(0x100);
  ConnectOrFail();
  std::vector<kolt_struct_s_kuextreg> requests = {Msr(0x10)};
  std::vector<kolt_u_regval> values(1);
  EXPECT_EQ(FailureCode([&] {
              target->WriteKUExtendedRegisters(requests.data(), values.data(), 1, nullptr, 0);
            }),
            56u);
}

}  // namespace
}  // namespace exdivesk::test
