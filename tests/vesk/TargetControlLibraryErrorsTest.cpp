// Every mapped library error, given by one slot on every call, reaches the caller of the
// target-control object as its code with the library's message, and leaves nothing behind; and
// the DMA, shared-memory, CPUID and user-function operations of the front end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdivesk::test {
namespace {

// One row of the mapping. The error number alone does not always decide the code: 0x80000013 gives
// 12, 13 or 20 depending on the library's message.
struct MappedError {
  std::uint32_t error;
  const char* message;
  KoltErrorCode code;
};

const std::vector<MappedError>& MappedErrors() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. The last row has a number without a mapping of its own and gets the general code
  // 20, as does 0x80000013 with an unknown text.
  static const std::vector<MappedError> errors = {
      {0x80000001, "bad parameter", 1},
      {0x80000010, "bad parameter 2", 1},
      {0x80000011, "bad parameter 3", 1},
      {0x80000007, "gone", 15},
      {0x80000009, "no device", 34},
      {0x8000000C, "no device 2", 34},
      {0x8000000A, "bad address", 55},
      {0x8000000B, "bad address 2", 55},
      {0x8000000E, "cannot load", 14},
      {0x80020000, "breakpoint", 43},
      {0x80020004, "breakpoint 4", 43},
      {0x80020005, "size", 53},
      {0x80020006, "register", 52},
      {0x80040000, "device", 34},
      {0x80040003, "device", 34},
      {0x80040007, "device", 34},
      {0x80040009, "timed out", 33},
      {0x80070002, "device", 34},
      {0x80080002, "address", 55},
      {0x80090000, "register", 52},
      {0x800A0000, "running", 36},
      {0x800A0001, "state", 54},
      {0x800D0000, "state", 54},
      {0x800E0002, "parameter", 1},
      {0x80160000, "not supported", 31},
      {0x80000013, "ZORV bridge connection is not established", 12},
      {0x80000013, "No usable probes available", 13},
      {0x80000013, "something else", 20},
      {0x80123456, "unmapped", 20},
  };
  return errors;
}

// Puts known bytes at 0x2000 before connecting, so that the memory read has something to return
// once no error is forced.
class TargetControlLibraryErrors : public TargetControlSimFixture {
 protected:
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    const std::uint8_t bytes[8] = {};
    VeskSim_WritePhysical(0x2000, bytes, sizeof(bytes));
    ConnectToHaltedThreads();
  }
};

// A library slot paired with an operation that reaches it. The operation must call the slot each
// time it runs: if a cache answered it, the forced error would never be met and the test would
// report a success.
struct FailingSlot {
  const char* name;
  std::uint32_t service;
  std::uint32_t slot;
  std::function<void(KOLTVESK::VESKKOLTSorvane&)> operation;
};

// Crosses each slot with each error on one and the same target object, so anything left over from
// one failure would disturb the combinations after it.
TEST_F(TargetControlLibraryErrors, EveryMappedErrorOfASlotGivesItsCode) {
  const std::vector<FailingSlot> slots = {
      {"memory read", VESK_SERVICE_MEMORY, SlotOf(&Service_Memory::ReadMemoryWithAccessWidth),
       [](auto& t) {
         s_KOLTaddr a = Linear(0x2000);
         std::uint8_t b[8];
         t.ReadMem(&a, b, sizeof(b));
       }},
      {"register write", VESK_SERVICE_REGISTER, SlotOf(&Service_Register::WriteRegister),
       [](auto& t) {
         kolt_u_regval v = {};
         v.u64 = 1;
         t.WriteRegister(KOLT_REG_RAX, &v);
       }},
      {"port read", VESK_SERVICE_MEMORY, SlotOf(&Service_Memory::ReadIO),
       [](auto& t) {
         s_KOLTaddr p = Port(0x80);
         kolt_u_regval v = {};
         t.ReadPort(&p, 1, &v);
       }},
      {"MSR batch", VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadMsrs),
       [](auto& t) {
         kolt_struct_s_kuextreg r = {};
         r.Instruction = KOLT_KUEXT_MSR;
         r.msr.msrIndex = 0x1B;
         kolt_u_regval v = {};
         t.ReadKUExtendedRegisters(&r, &v, 1, nullptr);
       }},
  };
  for (const FailingSlot& slot : slots) {
    for (const MappedError& mapped : MappedErrors()) {
      SCOPED_TRACE(testing::Message()
                   << slot.name << " 0x" << std::hex << mapped.error << " " << mapped.message);
      // The rule fails every call of the slot, not just the next one, so a retry or a second
      // attempt by another route through that slot cannot hide the error.
      const std::uint32_t rule =
          VeskSim_FailAlways(slot.service, slot.slot, mapped.error, mapped.message);
      try {
        slot.operation(*target);
        // Reached only if the operation returns normally; the handler below then does not run and
        // the codes stay unchecked.
        ADD_FAILURE() << "succeeded";
      } catch (const KOLTStdException& exception) {
        EXPECT_EQ(exception.Code(), mapped.code);
        // The library's own text has to arrive unchanged, beside the translated code.
        EXPECT_EQ(exception.Detail(), mapped.message);
      }
      // Removed before the next row adds its own rule, so that two rules never compete for the
      // slot, and before the final run, which must succeed.
      VeskSim_RemoveRule(rule);
      // Receipts and bit data belong to the library until released, so a count above 0 means that
      // the failing path skipped a release.
      EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
      EXPECT_EQ(VeskSim_LiveBitData(), 0u);
    }
    // The object is as usable as before.
    EXPECT_NO_THROW(slot.operation(*target)) << slot.name;
  }
}

// Follows one shared buffer through its life: allocate, map, fill by DMA, write back, free. The
// later steps reuse the handle, so their order matters.
TEST_F(TargetControlLibraryErrors, DmaMovesPhysicalMemoryThroughSharedMemory) {
  KOLTVESK::VESKKOLTBase::DmaDevices dmaDevices;
  ASSERT_EQ(target->GetDmaDevices(dmaDevices), KOLT_OK);
  ASSERT_EQ(dmaDevices.size(), 1u);
  EXPECT_EQ(dmaDevices[0].first, VESKSIM_DEFAULT_PORT);

  const std::uint8_t pattern[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  VeskSim_WritePhysical(0x5000, pattern, sizeof(pattern));
  std::uint64_t handle = 0;
  ASSERT_EQ(target->AllocateSharedMemory(4096, &handle), KOLT_OK);
  std::uint8_t* window = nullptr;
  ASSERT_EQ(target->MapSharedMemory(handle, &window), KOLT_OK);
  ASSERT_NE(window, nullptr);
  std::uint32_t done = 0;
  // Copies from physical memory into the shared buffer; the bytes show up through the mapped
  // window with no further call.
  ASSERT_EQ(target->DmaRead(VESKSIM_DEFAULT_PORT, handle, 0x5000, sizeof(pattern), &done), KOLT_OK);
  EXPECT_EQ(done, sizeof(pattern));
  EXPECT_EQ(std::memcmp(window, pattern, sizeof(pattern)), 0);

  // Changes the buffer through the window and sends one byte back, so physical 0x5000 goes from 1
  // to 0xEE and the opposite direction is proved.
  window[0] = 0xEE;
  ASSERT_EQ(target->DmaWrite(VESKSIM_DEFAULT_PORT, handle, 0x5000, 1, &done), KOLT_OK);
  std::uint8_t written = 0;
  VeskSim_ReadPhysical(0x5000, &written, 1);
  EXPECT_EQ(written, 0xEEu);

  const std::uint64_t callsBefore = CountOf(VESK_SERVICE_DMA, VESKSIM_ANY);
  // The byte count is a required output. Without it the request returns KOLT_FAILED before any DMA
  // call is made, as the unchanged call count shows.
  EXPECT_EQ(target->DmaRead(VESKSIM_DEFAULT_PORT, handle, 0x5000, 16, nullptr), KOLT_FAILED);
  EXPECT_EQ(CountOf(VESK_SERVICE_DMA, VESKSIM_ANY), callsBefore);

  // A refused step leaves the operation as an exception; the stream still goes.
  VeskSim_FailAlways(VESK_SERVICE_DMA, VESKSIM_ANY, VESK_E_TIMEOUT, "dma stalled");
  EXPECT_THROW(target->DmaRead(VESKSIM_DEFAULT_PORT, handle, 0x5000, 16, &done), KOLTStdException);
  // Lifts the DMA failure so that later steps see only the errors they set up themselves.
  VeskSim_ClearRules();

  EXPECT_EQ(target->FreeSharedMemory(handle), KOLT_OK);
  EXPECT_EQ(VeskSim_LiveSharedMemory(), 0u);
  // The handle is no longer known after the first free, so a second one is answered by KOLT_FAILED
  // and not by an exception.
  EXPECT_EQ(target->FreeSharedMemory(handle), KOLT_FAILED);
  // Here a library error comes back as KOLT_FAILED, unlike the DMA transfer above, which threw.
  VeskSim_FailAlways(VESK_SERVICE_GENERAL, VESKSIM_ANY, VESK_E_NOT_SUPPORTED, "no windows");
  EXPECT_EQ(target->AllocateSharedMemory(4096, &handle), KOLT_FAILED);
}

TEST_F(TargetControlLibraryErrors, NoDmaCapableDeviceIsAFailure) {
  // Replaces the topology while the object is connected; the new one still counts, so the device
  // list is asked for at the time of the call.
  VeskSim_ClearTopology();
  VeskSim_AddTargetDomain(VESKSIM_DEFAULT_DOMAIN);
  // A port does exist, so the failure comes from its not being able to do DMA and not from an
  // empty topology.
  VeskSim_AddInterfacePort(0x301, VESKSIM_DEFAULT_DOMAIN, "PLAIN", 0);
  KOLTVESK::VESKKOLTBase::DmaDevices dmaDevices;
  EXPECT_EQ(target->GetDmaDevices(dmaDevices), KOLT_FAILED);
}

TEST_F(TargetControlLibraryErrors, CpuidAndUserFunctionsAnswerForTheCurrentThread) {
  // Four different values for leaf 7, subleaf 0 of thread 1, so a mix-up of the output registers
  // would show: ECX is the third, 0x33.
  VeskSim_SetCpuid(1, 7, 0, 0x11, 0x22, 0x33, 0x44);
  kolt_u_regval value = {};
  ASSERT_EQ(target->ReadCpuid(VESK_CPUID_ECX, 7, 0, &value), KOLT_OK);
  EXPECT_EQ(value.u32, 0x33u);

  // 10004: linear to physical over the default target's identity map.
  const std::uint64_t linear = 0x123456;
  std::uint64_t physical = 0;
  // The output is passed as a pointer to a pointer, with its size also by address. The test then
  // looks at its own variable, so the answer must be written into the caller's buffer.
  void* output = &physical;
  std::uint32_t outputSize = sizeof(physical);
  ASSERT_EQ(target->UserFunction(10004, &linear, sizeof(linear), &output, &outputSize), KOLT_OK);
  EXPECT_EQ(physical, linear);
}

}  // namespace
}  // namespace exdivesk::test
