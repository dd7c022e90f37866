/*
 * Tests memory access, port access and address conversion through the service tables. Reads and
 * writes yield a receipt, from which a read's value is then fetched, and the data to write travels
 * in a bit-data object. The helpers destroy both, because tear-down expects no live receipts or
 * bit data. What an address refers to depends on the simulated page tables, descriptors and
 * registers, so several tests change those first.
 */
#include <cstring>
#include <vector>

#include "tests/sim/SimTestFixture.h"

namespace {

class Memory : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    Connect();
    memory = Fetch<Service_Memory>(VESK_SERVICE_MEMORY);
    receipts = Fetch<Service_OperationReceipt>(VESK_SERVICE_OPERATIONRECEIPT);
    bits = Fetch<Service_BitData>(VESK_SERVICE_BITDATA);
  }
  void TearDown() override {
    EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
    EXPECT_EQ(VeskSim_LiveBitData(), 0u);
    SimTest::TearDown();
  }

  // The segment matters for two-field logical addresses; linear and physical ones leave it at 0.
  static VESK_Address Address(uint32_t type, uint64_t offset, uint16_t segment = 0) {
    return {24, 0, segment, offset, type, 0};
  }

  // Reads through slot 12; the error, and the bytes on success.
  VESK_ERROR Read(uint32_t did, const VESK_Address& address, uint32_t count, uint32_t width,
                  std::vector<uint8_t>* out) {
    VESK_RECEIPT receipt = 0;
    const VESK_ERROR error =
        memory->ReadMemoryWithAccessWidth(did, &address, count, width, &receipt);
    // After a failed read there is no receipt to destroy; if one were left over, the count in
    // tear-down would show it.
    if (error != 0) return error;
    // `count` is in elements, not bytes: 2 elements of width 4 give 8 bytes.
    out->assign(count * width, 0);
    uint32_t n = 0;
    EXPECT_EQ(receipts->GetValueAsRawBytes(receipt, out->data(), count * width, &n), 0u);
    EXPECT_EQ(n, count * width);
    receipts->Destroy(receipt);
    return 0;
  }

  VESK_ERROR Write(uint32_t did, const VESK_Address& address, const std::vector<uint8_t>& data) {
    VESK_BitData value{16, 0, 0};
    // The length is given in bits first and in bytes last, so 8 bytes of data are passed as 64 and
    // 8.
    EXPECT_EQ(bits->CreateFromRawBits(&value, static_cast<uint32_t>(data.size() * 8), data.data(),
                                      static_cast<uint32_t>(data.size())),
              0u);
    VESK_RECEIPT receipt = 0;
    const VESK_ERROR error =
        memory->WriteMemory(did, &address, static_cast<int32_t>(data.size()), &value, &receipt);
    if (error == 0) {
      EXPECT_EQ(receipts->Flush(receipt), 0u);
      receipts->Destroy(receipt);
    }
    // Runs whether or not the write succeeded, since the value was created before the attempt.
    bits->Destroy(&value);
    return error;
  }

  uint32_t ReadPort(uint32_t port, uint32_t width) {
    VESK_RECEIPT receipt = 0;
    EXPECT_EQ(memory->ReadIO(1, port, width, &receipt), 0u);
    uint32_t value = 0;
    EXPECT_EQ(receipts->GetValueAsUInt32(receipt, &value), 0u);
    receipts->Destroy(receipt);
    return value;
  }

  void WritePort(uint32_t port, uint32_t width, uint32_t value) {
    VESK_RECEIPT receipt = 0;
    // A failed ASSERT leaves only this helper, so the calling test goes on after it.
    ASSERT_EQ(memory->WriteIO(1, port, width, value, &receipt), 0u);
    receipts->Destroy(receipt);
  }

  const Service_Memory* memory = nullptr;
  const Service_OperationReceipt* receipts = nullptr;
  const Service_BitData* bits = nullptr;
};

TEST_F(Memory, WritesAndReadsBackThroughEachAddressType) {
  // The default page tables map the low 16 MiB one to one; code is mapped at 0x400000.
  ASSERT_EQ(Write(1, Address(VESK_ADDRESS_LINEAR, 0x402000), {1, 2, 3, 4, 5, 6, 7, 8}), 0u);
  std::vector<uint8_t> bytes;
  // Written through device 1 as linear and read through device 2 as physical: the one-to-one
  // mapping makes both the same address, and the memory is shared between devices.
  ASSERT_EQ(Read(2, Address(VESK_ADDRESS_PHYSICAL, 0x402000), 2, 4, &bytes), 0u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Flat 64-bit segments: the data selector's base is 0.
  ASSERT_EQ(Read(1, Address(VESK_ADDRESS_TWO_FIELD_LOGICAL, 0x402004, 0x18), 4, 1, &bytes), 0u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{5, 6, 7, 8}));
}

TEST_F(Memory, AccessErrors) {
  std::vector<uint8_t> bytes;
  const VESK_Address code = Address(VESK_ADDRESS_LINEAR, VESKSIM_DEFAULT_RIP);
  EXPECT_EQ(Read(1, code, 1, 3, &bytes), VESK_E_SIZE_NOT_SUPPORTED);
  // 0x80000000 elements of 8 bytes come to 0x400000000, which is 0 in 32 bits; the request has to
  // be refused rather than treated as an empty one.
  EXPECT_EQ(Read(1, code, 0x80000000u, 8, &bytes), VESK_E_SIZE_NOT_SUPPORTED);
  EXPECT_EQ(Read(99, code, 1, 1, &bytes), VESK_E_INVALID_DEVICE);
  EXPECT_EQ(Read(VESKSIM_DEFAULT_CORE_GROUP, code, 1, 1, &bytes), VESK_E_INVALID_DEVICE);
  EXPECT_EQ(Read(1, Address(VESK_ADDRESS_PHYSICAL, 0x900000), 1, 1, &bytes),
            VESK_E_INVALID_ADDRESS);
  // Beyond the 16 MiB the tables map.
  EXPECT_EQ(Read(1, Address(VESK_ADDRESS_LINEAR, 0x2000000), 1, 1, &bytes), VESK_E_INVALID_ADDRESS);
  VESK_Address reserved = code;
  reserved.reserved2 = 1;
  EXPECT_EQ(Read(1, reserved, 1, 1, &bytes), VESK_E_INVALID_PARAMETER);
  // From here on device 1 is running, so checks that need it halted belong above this line.
  VeskSim_SetHalted(1, 0);
  EXPECT_EQ(Read(1, code, 1, 1, &bytes), VESK_E_DEVICE_RUNNING);
  EXPECT_EQ(Write(1, code, {0x90}), VESK_E_DEVICE_RUNNING);
}

TEST_F(Memory, WriteNeedsEightBitsPerByte) {
  VESK_BitData value{16, 0, 0};
  ASSERT_EQ(bits->Create(&value, 16, 0xBEEF), 0u);
  const VESK_Address address = Address(VESK_ADDRESS_PHYSICAL, 0x402000);
  VESK_RECEIPT receipt = 0;
  // The value holds 16 bits, which is 2 bytes; a count of 3 would need 24.
  EXPECT_EQ(memory->WriteMemory(1, &address, 3, &value, &receipt), VESK_E_INVALID_PARAMETER);
  EXPECT_EQ(memory->WriteMemory(1, &address, 2, &value, &receipt), 0u);
  receipts->Destroy(receipt);
  bits->Destroy(&value);
}

TEST_F(Memory, UnmappedMemoryCanReadAsAFillPattern) {
  // Without a fill, a physical read at 0x900000 fails with an invalid address, as AccessErrors
  // shows.
  VeskSim_SetUnmappedFill(0xCC);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Read(1, Address(VESK_ADDRESS_PHYSICAL, 0x900000), 2, 1, &bytes), 0u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xCC, 0xCC}));
}

TEST_F(Memory, ReadsCrossPagesPageByPage) {
  const uint8_t data[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  // 0x401FFE is 2 bytes short of the page boundary at 0x402000, so the 4-byte read takes two bytes
  // from each page.
  VeskSim_WritePhysical(0x401FFE, data, 4);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(Read(1, Address(VESK_ADDRESS_LINEAR, 0x401FFE), 1, 4, &bytes), 0u);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(Memory, ReadIoAcceptsWidthsOneToFour) {
  // A narrower read returns the low bytes of the port's value, so width 3 gives 0x223344.
  VeskSim_SetPort(0x80, 0x11223344);
  EXPECT_EQ(ReadPort(0x80, 1), 0x44u);
  EXPECT_EQ(ReadPort(0x80, 2), 0x3344u);
  EXPECT_EQ(ReadPort(0x80, 3), 0x223344u);
  EXPECT_EQ(ReadPort(0x80, 4), 0x11223344u);
  VESK_RECEIPT receipt = 0;
  EXPECT_EQ(memory->ReadIO(1, 0x80, 5, &receipt), VESK_E_INVALID_PARAMETER);
  EXPECT_EQ(memory->ReadIO(1, 0x80, 0, &receipt), VESK_E_INVALID_PARAMETER);
}

TEST_F(Memory, PciConfigurationBehindTheAddressLatchAndThePortLog) {
  VeskSim_SetPciConfig(0, 3, 0, 0x10, 4, 0xFEDC0004);
  // Bit 31 enables the latch, 3 << 11 gives 0x1800 for the device, and the register adds 0x10.
  WritePort(0xCF8, 4, 0x80001810);  // bus 0, device 3, function 0, register 0x10
  EXPECT_EQ(ReadPort(0xCFC, 4), 0xFEDC0004u);
  // 0xCFE is 2 bytes into the data port, so it reads the upper half of the register. The 2-byte
  // write to 0xCFC then replaces only the lower half, turning 0xFEDC0004 into 0xFEDC1234.
  EXPECT_EQ(ReadPort(0xCFE, 2), 0xFEDCu);
  WritePort(0xCFC, 2, 0x1234);
  EXPECT_EQ(VeskSim_GetPciConfig(0, 3, 0, 0x10, 4), 0xFEDC1234u);
  // A function that does not exist, and a disabled latch, read all ones.
  WritePort(0xCF8, 4, 0x80002000);
  EXPECT_EQ(ReadPort(0xCFC, 4), 0xFFFFFFFFu);
  WritePort(0xCF8, 4, 0x00001810);
  EXPECT_EQ(ReadPort(0xCFC, 4), 0xFFFFFFFFu);

  // Three latch writes and one data write; the reads are not counted. The index starts at 0, so
  // entry 1 is the data write.
  ASSERT_EQ(VeskSim_PortWriteCount(), 4u);
  VeskSim_PortWrite write{};
  ASSERT_EQ(VeskSim_GetPortWrite(1, &write), 1u);
  EXPECT_EQ(write.port, 0xCFCu);
  EXPECT_EQ(write.width, 2u);
  EXPECT_EQ(write.value, 0x1234u);
}

TEST_F(Memory, ResetPortResetsThePlatform) {
  // Holding the reset keeps the platform inside it until EndReset, so the state in between can be
  // observed. The port is written through device 1 and the effect checked on device 2.
  VeskSim_SetHoldReset(1);
  WritePort(0xCF9, 1, 6);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(Read(2, Address(VESK_ADDRESS_LINEAR, VESKSIM_DEFAULT_RIP), 1, 1, &bytes),
            VESK_E_INVALID_STATE);
  VeskSim_EndReset();
  EXPECT_EQ(Read(2, Address(VESK_ADDRESS_LINEAR, VESKSIM_DEFAULT_RIP), 1, 1, &bytes), 0u);
}

TEST_F(Memory, ConvertAddressRealAndProtectedModes) {
  const VESK_Address in = Address(VESK_ADDRESS_TWO_FIELD_LOGICAL, 0x10, 0x2000);
  VESK_Address out{};
  // Protected mode: selector 0x2000 matches no segment register, so the GDT descriptor gives the
  // base; entry 0x400 lies beyond the default GDT, so write one there.
  const uint8_t descriptor[8] = {0xFF, 0xFF, 0x00, 0x30, 0x02, 0x93, 0xCF, 0x01};  // base 0x1023000
  // Selector 0x2000 has index 0x400, and at 8 bytes an entry that is 0x2000 past the table at
  // 0x1000. The base comes from descriptor bytes 2, 3, 4 and 7, so adding the offset 0x10 gives
  // 0x01023010.
  VeskSim_WritePhysical(0x1000 + 0x2000, descriptor, 8);
  ASSERT_EQ(memory->ConvertAddress(1, &in, VESK_ADDRESS_LINEAR, &out), 0u);
  EXPECT_EQ(out.offset, 0x01023010u);
  EXPECT_EQ(out.type, VESK_ADDRESS_LINEAR);
  EXPECT_EQ(out.segment, 0u);
  EXPECT_EQ(out.reserved, 0u);
  // A selector that matches CS by index and table bit takes CS's base (privilege bits ignored).
  VeskSim_SetRegister(1, "csbas", 0x5000);
  // 0x13 without its two privilege bits is 0x10, index 2. The result is 0x5000 + 0x10, so the base
  // comes from the register just set and not from a descriptor.
  const VESK_Address cs = Address(VESK_ADDRESS_TWO_FIELD_LOGICAL, 0x10, 0x13);
  ASSERT_EQ(memory->ConvertAddress(1, &cs, VESK_ADDRESS_LINEAR, &out), 0u);
  EXPECT_EQ(out.offset, 0x5010u);
  // Real mode: segment * 16 + offset.
  VeskSim_SetRegister(2, "cr0", 0x10);
  ASSERT_EQ(memory->ConvertAddress(2, &in, VESK_ADDRESS_PHYSICAL, &out), 0u);
  EXPECT_EQ(out.offset, 0x20010u);
  EXPECT_EQ(out.type, VESK_ADDRESS_PHYSICAL);

  EXPECT_EQ(memory->ConvertAddress(1, &in, 6, &out), VESK_E_INVALID_PARAMETER);
  // Only a two-field logical address is converted here; a linear one as input is refused.
  const VESK_Address linear = Address(VESK_ADDRESS_LINEAR, 0x10);
  EXPECT_EQ(memory->ConvertAddress(1, &linear, VESK_ADDRESS_PHYSICAL, &out),
            VESK_E_INVALID_PARAMETER);
}

TEST_F(Memory, ConvertAddressHookBreaksTheReservedFields) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_MEMORY, 8);
  rule.action = VESKSIM_ACTION_SET_OUTPUT;
  rule.value = 0x00010008;  // reserved 1, segment 8
  VeskSim_AddRule(&rule);
  const VESK_Address in = Address(VESK_ADDRESS_TWO_FIELD_LOGICAL, 0x10, 0x18);
  VESK_Address out{};
  // The call still succeeds, though an ordinary conversion leaves both fields at 0, so a caller
  // that relies on them has to check the fields and not just the return code.
  ASSERT_EQ(memory->ConvertAddress(1, &in, VESK_ADDRESS_LINEAR, &out), 0u);
  EXPECT_EQ(out.segment, 8u);
  EXPECT_EQ(out.reserved, 1u);
}

}  // namespace
