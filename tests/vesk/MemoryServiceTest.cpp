/*
 * Drives the memory service against a simulated library and checks both the data moved and the
 * library calls made on the way. Each test calls one or more service methods, then reads simulated
 * memory or ports, or the call log, to see the arguments, the receipt handling and the flush after
 * a write. Rules added to the simulator force failures or odd outputs. Device ids that are unknown
 * or running show which test the service applies first, since each refusal has its own code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/ServiceSimFixture.h"
#include "vesk/MemoryService.h"

namespace {

using exdivesk::test::ServiceSimFixture;
using KOLTVESK::MemoryService;

constexpr std::uint64_t kPhysical = 0x5000;

// Builds the address record the library expects, with its own size filled in. The fields not set
// here stay zero from the value initialization.
VESK_Address PhysicalAddress(std::uint64_t offset) {
  VESK_Address address{};
  address.size = sizeof(VESK_Address);
  address.offset = offset;
  address.type = VESK_ADDRESS_PHYSICAL;
  return address;
}

class MemoryServiceTest : public ServiceSimFixture {
 protected:
  // The base SetUp has to run first, because the service is built from objects the base class
  // holds. The call log is cleared last, so the counts in the tests leave out the calls made
  // during setup.
  void SetUp() override {
    ServiceSimFixture::SetUp();
    memory = std::make_shared<MemoryService>(veskApi, receipts, bitData, threads->List());
    WritePhysical(kPhysical, std::vector<std::uint8_t>(16, 0));
    VeskSim_ClearCallLog();
  }

  std::shared_ptr<MemoryService> memory;
  const VESK_Address physical = PhysicalAddress(kPhysical);
};

TEST_F(MemoryServiceTest, ReadsElementsOfTheGivenWidth) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  WritePhysical(kPhysical, bytes);
  // The filler 0xEE occurs nowhere in the expected bytes, so a byte the read failed to deliver
  // would show up in the comparison.
  std::vector<std::uint8_t> buffer(12, 0xEE);
  memory->ReadMemory(haltedThread, &physical, 3, 4, buffer.data());
  EXPECT_EQ(buffer, bytes);

  // The read goes out as one library call for all three elements, and keeps count and width apart
  // instead of passing 12 bytes.
  const auto reads = CallsOf(VESK_SERVICE_MEMORY, 12);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].deviceId, haltedThread);
  EXPECT_EQ(reads[0].args[1], 3u);  // element count
  EXPECT_EQ(reads[0].args[2], 4u);  // element size
}

TEST_F(MemoryServiceTest, AReadThatDeliversOtherThanRequestedFailsAndStillDestroysItsReceipt) {
  // 3 elements of 4 bytes asked, 8 bytes delivered.
  VeskSim_Rule shortRead;
  // The rule replaces the output of the receipt call with 8. The service compares that with 3 x 4
  // = 12 and must fail with 45, even though the library itself reported no error.
  VeskSim_InitRule(&shortRead, VESK_SERVICE_OPERATIONRECEIPT, 12);
  shortRead.action = VESKSIM_ACTION_SET_OUTPUT;
  shortRead.value = 8;
  VeskSim_AddRule(&shortRead);
  std::vector<std::uint8_t> buffer(12);
  ExpectFailure([&] { memory->ReadMemory(haltedThread, &physical, 3, 4, buffer.data()); }, 45,
                "bytes read did not match bytes requested");
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 1).size(), 1u);  // Destroy
  // The fixture checks that no receipt is left alive.
}

// The unknown device would give 56 if it were looked up, so getting 45 proves that the size is
// tested earlier. Reads are limited by their byte count, writes by their bit count: 0x20000000
// bytes are 0x100000000 bits, one more than 32 bits can hold.
TEST_F(MemoryServiceTest, SizesThatWouldWrapFailBeforeTheThreadIsAsked) {
  std::uint8_t byte = 0;
  // 0x10000 elements of 0x10000 bytes: the product does not fit 32 bits.
  ExpectRefusedWithoutLibraryCall(
      [&] { memory->ReadMemory(kUnknownDevice, &physical, 0x10000, 0x10000, &byte); }, 45,
      "The given number of bytes to read is too large");
  // 8 x 0x20000000 bits does not fit 32 bits; the library would be given a wrapped bit size.
  ExpectRefusedWithoutLibraryCall(
      [&] { memory->WriteMemory(kUnknownDevice, &physical, 0x20000000, &byte); }, 45,
      "The given number of bytes to read is too large");
  // Eight times this count is 0x400000000, whose low 32 bits are zero, so a test on the wrapped
  // product alone would miss it.
  ExpectRefusedWithoutLibraryCall(
      [&] { memory->WriteMemory(kUnknownDevice, &physical, 0x80000000, &byte); }, 45,
      "The given number of bytes to read is too large");
  // The largest sizes that fit pass on to the halted test (the unknown device fails there).
  ExpectRefusedWithoutLibraryCall(
      [&] { memory->WriteMemory(kUnknownDevice, &physical, 0x1FFFFFFF, &byte); }, 56);
  // One-byte elements make the product 0xFFFFFFFF, the highest 32-bit value. The write above
  // reaches 0x1FFFFFFF x 8 = 0xFFFFFFF8 bits.
  ExpectRefusedWithoutLibraryCall(
      [&] { memory->ReadMemory(kUnknownDevice, &physical, 0xFFFFFFFF, 1, &byte); }, 56);
}

// A write takes three steps: the bytes are put into a bit-data object, the library starts the
// write and hands out a receipt, and the receipt is flushed so that the call returns after the
// write is done.
TEST_F(MemoryServiceTest, WritesTheBytesAndWaitsForTheWrite) {
  const std::vector<std::uint8_t> bytes = {0xDE, 0xAD, 0xBE, 0xEF, 0x42};
  memory->WriteMemory(haltedThread, &physical, 5, bytes.data());
  EXPECT_EQ(ReadPhysical(kPhysical, 5), bytes);

  const auto writes = CallsOf(VESK_SERVICE_MEMORY, 1);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].args[1], 5u);  // byte count
  const auto creates = CallsOf(VESK_SERVICE_BITDATA, 3);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].args[1], 40u);                               // 8 bits per byte
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 3).size(), 1u);  // Flush
}

// The port's bytes replace the low end of the caller's value and the rest stays. With width 2,
// 0x3344 goes into 0xAABBCCDD and gives 0xAABB3344; only width 4 replaces the whole value.
TEST_F(MemoryServiceTest, PortReadsChangeOnlyThePortsBytesOfTheCallersValue) {
  WritePort(0x80, 0x11223344);
  struct Row {
    std::uint32_t width;
    std::uint32_t expected;
  };
  for (const Row row : {Row{1, 0xAABBCC44}, Row{2, 0xAABB3344}, Row{4, 0x11223344}}) {
    SCOPED_TRACE(row.width);
    // The value is set anew for each row, or the bytes of the row before would pass for the
    // caller's own.
    std::uint32_t value = 0xAABBCCDD;
    memory->ReadIO(haltedThread, 0x80, row.width, &value);
    EXPECT_EQ(value, row.expected);
  }
}

// The service does not refuse width 3 up front: the log shows one library read, and the failure
// with code 4 follows it.
TEST_F(MemoryServiceTest, APortWidthOutsideOneTwoFourReachesTheLibraryThenFails) {
  std::uint32_t value = 0;
  ExpectFailure([&] { memory->ReadIO(haltedThread, 0x80, 3, &value); }, 4);
  EXPECT_EQ(CallsOf(VESK_SERVICE_MEMORY, 2).size(), 1u);
}

TEST_F(MemoryServiceTest, WritesAPortAndWaitsForTheWrite) {
  memory->WriteIO(haltedThread, 0x80, 2, 0xBEEF);
  // Two bytes were written, so the upper half of the port value is masked out of the comparison.
  EXPECT_EQ(ReadPort(0x80) & 0xFFFF, 0xBEEFu);
  EXPECT_EQ(CallsOf(VESK_SERVICE_OPERATIONRECEIPT, 3).size(), 1u);  // Flush
}

TEST_F(MemoryServiceTest, ConvertsASegmentOffsetAddress) {
  // The selector names the loaded code segment, whose base the conversion adds.
  SetRegister(haltedThread, "cs", 0x10);
  // The selector passed below equals cs, so this base is the one used: 0x40000 + 0x1234 = 0x41234.
  SetRegister(haltedThread, "csbas", 0x40000);
  EXPECT_EQ(memory->ConvertFromLogicalAddress(haltedThread, 0x10, 0x1234, 1), 0x41234u);
  const auto converts = CallsOf(VESK_SERVICE_MEMORY, 8);
  ASSERT_EQ(converts.size(), 1u);
  EXPECT_EQ(converts[0].args[1], 1u);  // destination type
}

// Destination type 6 gives 32 although the device is unknown too, which fixes the order of the
// tests. With the accepted type 1 the same device gives 56.
TEST_F(MemoryServiceTest, ConversionRefusals) {
  // Only physical and linear are destinations; tested before the thread is looked up.
  ExpectRefusedWithoutLibraryCall(
      [&] { memory->ConvertFromLogicalAddress(kUnknownDevice, 0x10, 0, 6); }, 32,
      "Logical address can only be converted to physical or linear");
  ExpectRefusedWithoutLibraryCall(
      [&] { memory->ConvertFromLogicalAddress(kUnknownDevice, 0x10, 0, 1); }, 56);

  // An answer with a segment or a reserved field set is no linear address.
  for (const std::uint64_t output : {std::uint64_t{0x0008}, std::uint64_t{0x10000}}) {
    VeskSim_Rule broken;
    VeskSim_InitRule(&broken, VESK_SERVICE_MEMORY, 8);
    broken.action = VESKSIM_ACTION_SET_OUTPUT;
    broken.value = output;
    const std::uint32_t rule = VeskSim_AddRule(&broken);
    ExpectFailure([&] { memory->ConvertFromLogicalAddress(haltedThread, 0x10, 0, 1); }, 5);
    // Removing the rule before the next round keeps the first forced output from answering in
    // place of the second.
    VeskSim_RemoveRule(rule);
  }
}

// The other arguments are valid for each operation, so the thread is the sole reason to refuse: 56
// for an unknown device, 36 for a running one. A new service method that needs a halted thread
// belongs in this list.
TEST_F(MemoryServiceTest, EveryOperationRequiresAKnownHaltedThreadBeforeAnyLibraryCall) {
  std::uint8_t buffer[4] = {};
  std::uint32_t value = 0;
  const std::function<void(std::uint32_t)> operations[] = {
      [&](std::uint32_t did) { memory->ReadMemory(did, &physical, 1, 4, buffer); },
      [&](std::uint32_t did) { memory->WriteMemory(did, &physical, 4, buffer); },
      [&](std::uint32_t did) { memory->ReadIO(did, 0x80, 4, &value); },
      [&](std::uint32_t did) { memory->WriteIO(did, 0x80, 4, 0); },
      [&](std::uint32_t did) { memory->ConvertFromLogicalAddress(did, 0x10, 0, 1); },
  };
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    SCOPED_TRACE(i);
    ExpectRefusedWithoutLibraryCall([&] { operations[i](kUnknownDevice); }, 56);
    ExpectRefusedWithoutLibraryCall([&] { operations[i](runningThread); }, 36);
  }
}

// Each row makes one library function fail and expects three things in the failure: code 55 for
// the invalid address, the library's own message, and the text of the failed call. The call text
// is compared with its odd blanks, so it has to be kept as it stands.
TEST_F(MemoryServiceTest, LibraryFailuresCarryTheMappedCodeAndTheLibrarysMessage) {
  std::uint8_t buffer[4] = {};
  std::uint32_t value = 0;
  struct Row {
    std::uint32_t slot;
    const char* callText;
    std::function<void()> call;
  };
  const Row rows[] = {
      {12,
       "InnerPtr()->ReadMemoryWithAccessWidth( did, address, elementCount, elementSize, "
       "&rcpt.Handle)",
       [&] { memory->ReadMemory(haltedThread, &physical, 1, 4, buffer); }},
      {1,
       "InnerPtr()->WriteMemory( did, address, static_cast<VESK_INT32>(byteCount), "
       "&bitData.Value, &rcpt.Handle)",
       [&] { memory->WriteMemory(haltedThread, &physical, 4, buffer); }},
      {2, "InnerPtr()->ReadIO(did, port, portByteSize, &rcpt.Handle)",
       [&] { memory->ReadIO(haltedThread, 0x80, 4, &value); }},
      {3, "InnerPtr()->WriteIO( did, port, portByteSize, value, &rcpt.Handle)",
       [&] { memory->WriteIO(haltedThread, 0x80, 4, 0); }},
      {8, "InnerPtr()->ConvertAddress(did, &inAddr, destType, &outAddr)",
       [&] { memory->ConvertFromLogicalAddress(haltedThread, 0x10, 0, 1); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.callText);
    // The rule stays active until it is removed at the end of the round, so each row meets its own
    // failure and no earlier one.
    const std::uint32_t rule =
        VeskSim_FailAlways(VESK_SERVICE_MEMORY, row.slot, VESK_E_INVALID_ADDRESS, "no such page");
    ExpectLibraryFailure(row.call, 55, "no such page", row.callText);
    VeskSim_RemoveRule(rule);
  }
}

}  // namespace
