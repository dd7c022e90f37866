// Memory, register and port access of the target-control object, and when its caches answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/KOLTStdException.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/RefusedRegisterCalls.h"
#include "tests/support/TargetControlSimFixture.h"
#include "tests/support/TestTrackerCreator.h"

namespace exdivesk::test {
namespace {

// Drives the memory, register and port calls of the target-control object against the simulated
// library, and tells cached answers from real ones by counting entries in the simulator's call
// log. The usual pattern fills both caches with one memory read and one read of RIP, runs an
// operation, clears the log, repeats the two reads and checks whether they reached the library.
// Failures arrive as KOLTStdException, and its code is what the tests compare. Several tests
// trigger break conditions in the simulator to make another thread current behind the object's
// back.
constexpr std::uint64_t kData = 0x2000;

class TargetControlAccess : public TargetControlSimFixture {
 protected:
  // The log is cleared last, so calls made while connecting do not count. Tests that check a count
  // without clearing the log themselves, such as the expected total of 0 for refused read sizes,
  // depend on this.
  void SetUp() override {
    TargetControlSimFixture::SetUp();
    // Byte n holds 0x10 + n, so returned bytes show both where a read began and how long it was:
    // five bytes from kData are 0x10 to 0x14.
    const std::uint8_t bytes[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                    0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    VeskSim_WritePhysical(kData, bytes, sizeof(bytes));
    ConnectToHaltedThreads();
    VeskSim_ClearCallLog();
  }

  // Sums both read slots, because the tests leave open which of them the object uses. The count
  // runs from the last VeskSim_ClearCallLog.
  static std::uint64_t MemoryReads() {
    return CountOf(VESK_SERVICE_MEMORY, SlotOf(&Service_Memory::ReadMemory)) +
           CountOf(VESK_SERVICE_MEMORY, SlotOf(&Service_Memory::ReadMemoryWithAccessWidth));
  }
  // Register reads that went to the target, alone or in the batch of a register view.
  static std::uint64_t RegisterReads() {
    // A batch counts as one call however many registers it fetches, so 1 means one trip to the
    // library, not one register.
    return CountOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegister)) +
           CountOf(VESK_SERVICE_REGISTER, SlotOf(&Service_Register::ReadRegisters));
  }

  // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
  // function that returns one. After a failed read the zeroed buffer is still returned and the
  // test goes on.
  std::vector<std::uint8_t> Read(s_KOLTaddr address, std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(target->ReadMem(&address, bytes.data(), size), KOLT_OK);
    return bytes;
  }
  std::uint64_t Register(kolt_e_regid id) {
    kolt_u_regval value = {};
    EXPECT_EQ(target->ReadRegister(id, &value), KOLT_OK);
    return value.u64;
  }

  // Exceptions of other types pass through and fail the test by themselves. When nothing is
  // thrown, a failure is recorded and 0 returned, so 0 stands for "no exception" and is of no use
  // as an expected code.
  static KoltErrorCode FailureCode(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const KOLTStdException& exception) {
      return exception.Code();
    }
    ADD_FAILURE() << "no KOLTStdException";
    return 0;
  }
};

TEST_F(TargetControlAccess, IdenticalReadsHitTheCacheAndDifferentOnesMiss) {
  EXPECT_EQ(Read(Linear(kData), 4), (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13}));
  EXPECT_EQ(Read(Linear(kData), 4), (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13}));
  EXPECT_EQ(MemoryReads(), 1u);

  // Same offset, another size: a miss that replaces the entry of that offset.
  EXPECT_EQ(Read(Linear(kData), 8).size(), 8u);
  EXPECT_EQ(MemoryReads(), 2u);
  Read(Linear(kData), 4);
  // The 8-byte read took the place of the 4-byte entry, so the 4-byte read goes out again. With
  // separate entries for each size the count would have stayed at 2.
  EXPECT_EQ(MemoryReads(), 3u);

  // Same offset and size, another kind.
  Read(Physical(kData), 4);
  EXPECT_EQ(MemoryReads(), 4u);
  Read(Physical(kData), 4);
  EXPECT_EQ(MemoryReads(), 4u);

  // A read of nothing asks nobody.
  s_KOLTaddr address = Linear(kData);
  EXPECT_EQ(target->ReadMem(&address, nullptr, 0), KOLT_OK);
  EXPECT_EQ(MemoryReads(), 4u);

  EXPECT_EQ(Register(KOLT_REG_RIP), VESKSIM_DEFAULT_RIP);
  EXPECT_EQ(Register(KOLT_REG_RIP), VESKSIM_DEFAULT_RIP);
  EXPECT_EQ(RegisterReads(), 1u);
}

// One flag covers both caches: a row states that memory and registers are emptied together or kept
// together, and cannot describe an operation that empties just one.
struct CacheEffect {
  const char* name;
  std::function<void(KOLTVESK::VESKKOLTSorvane&)> operation;
  bool empties;
};

TEST_F(TargetControlAccess, OperationsThatCanChangeTheTargetEmptyBothCaches) {
  const std::vector<CacheEffect> cases = {
      {"WriteMem",
       [](auto& t) {
         // Lies outside the four bytes read back afterwards (kData to kData + 3), so a new library
         // read proves that the whole cache was dropped and not just entries overlapping the
         // write.
         s_KOLTaddr a = Linear(kData + 8);
         std::uint8_t b = 1;
         t.WriteMem(&a, &b, 1);
       },
       true},
      {"WriteRegister",
       [](auto& t) {
         kolt_u_regval v = {};
         // Written to RAX while the check reads RIP, so a write to one register must also drop the
         // cached values of others, and cached memory with them.
         v.u64 = 5;
         t.WriteRegister(KOLT_REG_RAX, &v);
       },
       true},
      {"ReadPort",
       [](auto& t) {
         // Reading a port can change the state of a device, so even this read counts as an
         // operation that may alter the target.
         s_KOLTaddr p = Port(0x80);
         kolt_u_regval v = {};
         t.ReadPort(&p, 1, &v);
       },
       true},
      {"WritePort",
       [](auto& t) {
         s_KOLTaddr p = Port(0x80);
         kolt_u_regval v = {};
         t.WritePort(&p, 1, &v);
       },
       true},
      {"Abort", [](auto& t) { t.Abort(); }, true},
      {"ReadMsr",
       [](auto& t) {
         kolt_struct_s_kuextreg r = {};
         r.Instruction = KOLT_KUEXT_MSR;
         r.msr.msrIndex = 0x1B;
         kolt_u_regval v = {};
         t.ReadKUExtendedRegister(&r, &v);
       },
       true},
      {"ReadEfer",
       [](auto& t) {
         kolt_struct_s_kuextreg r = {};
         r.Instruction = KOLT_KUEXT_MSR;
         // Differs from the row before in the index alone: reading 0x1B empties the caches,
         // reading 0xC0000080 keeps them. The object therefore has to look at the index, not just
         // at the kind of register.
         r.msr.msrIndex = 0xC0000080;
         kolt_u_regval v = {};
         t.ReadKUExtendedRegister(&r, &v);
       },
       false},
      {"Stop while halted", [](auto& t) { t.Stop(); }, false},
      {"ReadMem elsewhere",
       [](auto& t) {
         // Misses the cache and goes to the library, yet the entry at kData must survive: a new
         // offset adds an entry without pushing out the existing one.
         s_KOLTaddr a = Linear(kData + 8);
         std::uint8_t b[2];
         t.ReadMem(&a, b, 2);
       },
       false},
      {"ReadRegister",
       [](auto& t) {
         kolt_u_regval v = {};
         t.ReadRegister(KOLT_REG_RSP, &v);
       },
       false},
  };
  for (const CacheEffect& c : cases) {
    SCOPED_TRACE(c.name);
    Read(Linear(kData), 4);
    Register(KOLT_REG_RIP);
    VeskSim_ClearCallLog();
    // Turns an unexpected exception into a failure that shows its code and detail. FAIL returns
    // from the test, so later rows are not run after it.
    try {
      c.operation(*target);
    } catch (const KOLTStdException& exception) {
      FAIL() << "code " << exception.Code() << " " << exception.Detail();
    }
    // Drops the calls the operation itself made. Otherwise the library read of the "ReadMem
    // elsewhere" row would be counted as a refill and its expected 0 would become 1.
    VeskSim_ClearCallLog();
    Read(Linear(kData), 4);
    Register(KOLT_REG_RIP);
    EXPECT_EQ(MemoryReads(), c.empties ? 1u : 0u);
    EXPECT_EQ(RegisterReads(), c.empties ? 1u : 0u);
  }
}

// A changed status: TargetControlHaltRegistersTest.
TEST_F(TargetControlAccess, RunControlAndThreadSelectionEmptyTheCaches) {
  // Without events the trackers keep seeing halted threads, so only the operation itself can
  // empty the caches.
  VeskSim_SetAutoEvents(0);
  // Takes up the status left over from connecting before the rows begin, so that a first change of
  // status is not mistaken for the effect of a row.
  ReadStatus();
  kolt_s_thread_state first = {};
  const std::vector<CacheEffect> cases = {
      {"Step", [](auto& t) { t.Step(1, 0, 0); }, true},
      {"Reset",
       [](auto& t) {
         t.Reset({0, 0});
       },
       true},
      {"Go", [](auto& t) { t.Go(nullptr); }, true},
      {"select thread", [&](auto& t) { t.HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &first); },
       true},
      {"Status without change",
       [](auto& t) {
         kolt_s_state status = {};
         t.Status(&status);
       },
       false},
  };
  for (const CacheEffect& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier row such as Go or Step may have left threads running in the simulator, so each
    // row starts from four halted threads.
    for (std::uint32_t id = 1; id <= 4; ++id) VeskSim_SetHalted(id, 1);
    Read(Linear(kData), 4);
    Register(KOLT_REG_RIP);
    try {
      c.operation(*target);
    } catch (const KOLTStdException& exception) {
      FAIL() << "code " << exception.Code() << " " << exception.Detail();
    }
    // Halts the threads again after the operation, so the reads below meet the same halted threads
    // as those that filled the caches. With automatic events off, this does not empty the caches
    // by itself.
    for (std::uint32_t id = 1; id <= 4; ++id) VeskSim_SetHalted(id, 1);
    VeskSim_ClearCallLog();
    Read(Linear(kData), 4);
    Register(KOLT_REG_RIP);
    EXPECT_EQ(MemoryReads(), c.empties ? 1u : 0u);
    EXPECT_EQ(RegisterReads(), c.empties ? 1u : 0u);
  }
}

TEST_F(TargetControlAccess, AFailedWriteLeavesTheCachesAndAFailedReadStoresNothing) {
  Read(Linear(kData), 4);
  // Refuses a single WriteMemory call; the library error comes back to the caller as code 55.
  VeskSim_FailOnce(VESK_SERVICE_MEMORY, SlotOf(&Service_Memory::WriteMemory),
                   VESK_E_INVALID_ADDRESS, "bad");
  s_KOLTaddr elsewhere = Linear(0x3000);
  std::uint8_t byte = 0;
  EXPECT_EQ(FailureCode([&] { target->WriteMem(&elsewhere, &byte, 1); }), 55u);
  VeskSim_ClearCallLog();
  Read(Linear(kData), 4);
  // Zero library reads means the entry stored before the refused write still answers.
  EXPECT_EQ(MemoryReads(), 0u);

  // With -1 a read of an unmapped address fails, with 0 the same read succeeds. This lets one
  // address first fail and then work.
  VeskSim_SetUnmappedFill(-1);
  s_KOLTaddr unmapped = Physical(0x7F000000);
  std::uint8_t bytes[4];
  EXPECT_NE(FailureCode([&] { target->ReadMem(&unmapped, bytes, 4); }), 0u);
  VeskSim_SetUnmappedFill(0);
  VeskSim_ClearCallLog();
  target->ReadMem(&unmapped, bytes, 4);
  // Had the failed read left an entry behind, it would have answered here and the count would be
  // 0.
  EXPECT_EQ(MemoryReads(), 1u);
}

TEST_F(TargetControlAccess, TheAlignmentSettingGivesTheElementWidth) {
  kolt_e_align old = KOLT_ALIGN_8;
  ASSERT_EQ(target->SetAlignment(KOLT_ALIGN_64, &old), KOLT_OK);
  EXPECT_EQ(old, KOLT_ALIGN_8);  // this object starts at byte elements
  // Five bytes are asked for with eight-byte elements: the size is rounded up to one element,
  // eight bytes come from the library, and the caller's five-byte buffer receives just the first
  // five.
  EXPECT_EQ(Read(Linear(kData), 5), (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13, 0x14}));
  const auto calls =
      CallsOf(VESK_SERVICE_MEMORY, SlotOf(&Service_Memory::ReadMemoryWithAccessWidth));
  const auto plain = CallsOf(VESK_SERVICE_MEMORY, SlotOf(&Service_Memory::ReadMemory));
  // Either slot may carry the read, but there must be one call in total. The two slots log their
  // arguments differently: count and width in one, a plain byte size in the other.
  ASSERT_EQ(calls.size() + plain.size(), 1u);
  if (!calls.empty()) {
    EXPECT_EQ(calls[0].args[1], 1u);  // one element
    EXPECT_EQ(calls[0].args[2], 8u);  // of eight bytes
  } else {
    EXPECT_EQ(plain[0].args[1], 8u);
  }

  // SetAlignment accepts this value without complaint; it is the next read that refuses it, with
  // code 1.
  ASSERT_EQ(target->SetAlignment(static_cast<kolt_e_align>(4), &old), KOLT_OK);
  // An offset not read before, so the entry stored for kData cannot answer and the read has to
  // work out its element width.
  s_KOLTaddr other = Linear(kData + 1);
  std::uint8_t bytes[4];
  EXPECT_EQ(FailureCode([&] { target->ReadMem(&other, bytes, 4); }), 1u);
}

TEST_F(TargetControlAccess, AReadSizeIsCheckedAtTheAlignmentAsReadMemWouldCheckIt) {
  // The library is asked for whole elements, whose bytes must fit 32 bits.
  const struct {
    kolt_e_align alignment;
    std::uint32_t largest;
  } cases[] = {
      {KOLT_ALIGN_8, 0xFFFFFFFF},  {KOLT_ALIGN_16, 0xFFFFFFFE},      {KOLT_ALIGN_32, 0xFFFFFFFC},
      {KOLT_ALIGN_64, 0xFFFFFFF8}, {KOLT_ALIGN_DEFAULT, 0xFFFFFFF8},
  };
  // The limit is the largest multiple of the element width below 2^32. At 64 bits, 0xFFFFFFF8
  // passes, while 0xFFFFFFF9 rounds up to 0x100000000 and no longer fits. The default alignment is
  // held to the same limit as 64 bits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alignment);
    kolt_e_align old = KOLT_ALIGN_8;
    ASSERT_EQ(target->SetAlignment(c.alignment, &old), KOLT_OK);
    EXPECT_EQ(target->CheckReadSize(0), KOLT_OK);
    EXPECT_EQ(target->CheckReadSize(c.largest), KOLT_OK);
    // Byte elements have no size that is too large: 0xFFFFFFFF + 1 wraps to 0 in 32 bits, and a
    // size of 0 is accepted.
    if (c.largest != 0xFFFFFFFF) {
      EXPECT_EQ(FailureCode([&] { target->CheckReadSize(c.largest + 1); }), 45u);
      s_KOLTaddr address = Linear(kData);
      // One byte is enough as a buffer, because the size must be refused before anything is stored
      // in it.
      std::uint8_t byte = 0;
      EXPECT_EQ(FailureCode([&] { target->ReadMem(&address, &byte, c.largest + 1); }), 45u);
    }
  }
  EXPECT_EQ(VeskSim_CallCount(), 0u) << "neither touches the target";
}

TEST_F(TargetControlAccess, SwitchingCachingOffSendsEveryReadToTheTarget) {
  // Fills the cache before the switch, so the test also shows that an entry stored earlier does
  // not answer while caching is off.
  Read(Linear(kData), 4);
  // Option 31 governs both caches: 0 switches them off, 1 on again.
  ASSERT_EQ(target->SetOption(0, 31, 0), KOLT_OK);
  VeskSim_ClearCallLog();
  Read(Linear(kData), 4);
  Read(Linear(kData), 4);
  Register(KOLT_REG_RIP);
  Register(KOLT_REG_RIP);
  EXPECT_EQ(MemoryReads(), 2u);
  EXPECT_EQ(RegisterReads(), 2u);

  // Values read while it was off do not answer once it is on again.
  ASSERT_EQ(target->SetOption(0, 31, 1), KOLT_OK);
  VeskSim_ClearCallLog();
  Read(Linear(kData), 4);
  Read(Linear(kData), 4);
  // The first of the two reads goes out and the second is answered from the cache. A count of 0
  // would mean a value from before the switch had survived, 2 that caching had stayed off.
  EXPECT_EQ(MemoryReads(), 1u);
}

TEST_F(TargetControlAccess, RefusedArgumentsFailWithTheirCodes) {
  s_KOLTaddr odd = Linear(kData);
  odd.kind = 2;
  std::uint8_t bytes[4] = {};
  kolt_u_regval value = {};
  s_KOLTaddr port = Port(0x80);
  // The expected code belongs to the operation as well as to the argument: the same address kind
  // gives 32 when read and 5 when written, while a null address gives 2 for both.
  const std::vector<std::pair<std::function<void()>, KoltErrorCode>> cases = {
      {[&] { target->ReadMem(&odd, bytes, 4); }, 32},
      {[&] { target->WriteMem(&odd, bytes, 4); }, 5},
      {[&] { target->ReadMem(nullptr, bytes, 4); }, 2},
      {[&] { target->WriteMem(nullptr, bytes, 4); }, 2},
      {[&] { target->ReadPort(&port, 8, &value); }, 4},
      {[&] { target->WritePort(&port, 3, &value); }, 4},
      {[&] { target->ReadRegister(static_cast<kolt_e_regid>(28), &value); }, 52},
  };
  Register(KOLT_REG_RIP);  // a filled cache does not answer for an id without a name
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(FailureCode(cases[i].first), cases[i].second) << "case " << i;
  }
}

TEST_F(TargetControlAccess, PortsMoveOnlyTheirWidth) {
  VeskSim_SetPort(0x70, 0xA1B2C3D4);
  s_KOLTaddr port = Port(0x70);
  kolt_u_regval value = {};
  // Marks the bytes the port read must leave alone. Two bytes of 0xA1B2C3D4 put 0xC3D4 in the low
  // half and byte 2 stays 0xEE; a four-byte move would have made it 0xB2.
  std::memset(&value, 0xEE, sizeof(value));
  ASSERT_EQ(target->ReadPort(&port, 2, &value), KOLT_OK);
  EXPECT_EQ(value.u16, 0xC3D4u);
  EXPECT_EQ(value.bytes[2], 0xEEu);

  value.u32 = 0x11223344;
  ASSERT_EQ(target->WritePort(&port, 1, &value), KOLT_OK);
  VeskSim_PortWrite write = {};
  ASSERT_EQ(VeskSim_GetPortWrite(VeskSim_PortWriteCount() - 1, &write), 1u);
  EXPECT_EQ(write.port, 0x70u);
  EXPECT_EQ(write.width, 1u);
  // With a width of 1, just the low byte of 0x11223344 is sent.
  EXPECT_EQ(write.value, 0x44u);
}

TEST_F(TargetControlAccess, ACurrentThreadChangedByTheLibraryIsNeverAnsweredFromTheCache) {
  constexpr std::uint64_t kOtherRip = 0x402000;
  ASSERT_EQ(VeskSim_SetRegister(2, "rip", kOtherRip), 1u);
  EXPECT_EQ(Register(KOLT_REG_RIP), VESKSIM_DEFAULT_RIP);

  // A break with a break name on thread 2 makes it current on a library thread.
  VeskSim_TriggerBreakCondition(2, "smmentry", "SMM");
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
  kolt_s_thread_state current = {};
  // The object learns of the break on a library thread, so the test polls until it names the new
  // current thread before reading the register.
  ASSERT_TRUE(WaitUntil([&] {
    target->HardwareThreadCommand(KOLT_HWTHREAD_GETCURRENT, &current);
    return std::string(current.name) == "Thread 2";
  }));
  // A cache that ignored which thread its values came from would still give thread 1's RIP here.
  EXPECT_EQ(Register(KOLT_REG_RIP), kOtherRip);
}

// The library makes another thread current and then the first one again: the first thread may
// have run meanwhile, so nothing read before the first change answers.
TEST_F(TargetControlAccess, ACurrentThreadMadeCurrentAgainIsNotAnsweredFromTheCache) {
  constexpr std::uint64_t kRipAfterRunning = 0x403000;
  EXPECT_EQ(Register(KOLT_REG_RIP), VESKSIM_DEFAULT_RIP);
  EXPECT_EQ(Read(Linear(kData), 4), (std::vector<std::uint8_t>{0x10, 0x11, 0x12, 0x13}));

  // A failed ASSERT in here leaves just the lambda, not the test, which then carries on with the
  // checks below.
  const auto becomeCurrent = [&](std::uint32_t did) {
    VeskSim_TriggerBreakCondition(did, "smmentry", "SMM");
    ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
    kolt_s_thread_state current = {};
    ASSERT_TRUE(WaitUntil([&] {
      target->HardwareThreadCommand(KOLT_HWTHREAD_GETCURRENT, &current);
      return std::string(current.name) == "Thread " + std::to_string(did);
    }));
  };
  becomeCurrent(2);
  // Both values change while thread 2 is current. Comparing the current thread at the two reads
  // would find thread 1 each time and miss this, so the cache has to notice the changes in
  // between.
  ASSERT_EQ(VeskSim_SetRegister(1, "rip", kRipAfterRunning), 1u);
  const std::uint8_t changed[4] = {0xA0, 0xA1, 0xA2, 0xA3};
  VeskSim_WritePhysical(kData, changed, sizeof(changed));
  becomeCurrent(1);

  VeskSim_ClearCallLog();
  EXPECT_EQ(Register(KOLT_REG_RIP), kRipAfterRunning);
  EXPECT_EQ(Read(Linear(kData), 4), (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(RegisterReads(), 1u);
  EXPECT_EQ(MemoryReads(), 1u);
  // Without a further change the caches answer again.
  Register(KOLT_REG_RIP);
  Read(Linear(kData), 4);
  EXPECT_EQ(RegisterReads(), 1u);
  EXPECT_EQ(MemoryReads(), 1u);
}

// (thread, register name) of every call of the register service's slot in the call log.
using ThreadRegisters = std::vector<std::pair<std::uint32_t, std::string>>;
// Keeps the order of the log and any repeated calls, so comparing the whole result with one pair
// also proves that no second call was made.
ThreadRegisters RegisterCallsTo(std::uint32_t slot) {
  ThreadRegisters calls;
  for (std::uint64_t i = 0; i < VeskSim_CallCount(); ++i) {
    VeskSim_Call call = {};
    if (VeskSim_GetCall(i, &call) == 1 && call.service == VESK_SERVICE_REGISTER &&
        call.slot == slot) {
      calls.emplace_back(call.deviceId, call.text);
    }
  }
  return calls;
}

// Trackers of halted threads that answer from fixed values, thread 2 with the 32-bit register
// names; the next question for a thread's state first runs the step given.
class FixedTracker : public KOLTVESK::IStateManager {
 public:
  explicit FixedTracker(std::uint32_t did) : did_(did) {}
  void GetThreadState(bool, KOLTVESK::ThreadState* out) override {
    // The step is taken out before it is run, so it happens once, and a question asked while it is
    // running finds none and is answered at once.
    if (beforeNextQuestion) std::exchange(beforeNextQuestion, nullptr)();
    *out = KOLTVESK::ThreadState();
    out->did = did_;
    out->populated = true;
    out->powered = true;
    // Gives thread 2 other register names than the rest, so that names taken from the wrong thread
    // show up in the call log.
    out->is64Bit = did_ != 2;
    out->runState = KOLTVESK::ThreadRunState::Stopped;
  }
  bool IsRunning() override { return false; }
  bool IsHalted() override { return true; }
  bool IsAccessible() override { return true; }
  void SignalNewEvent(const KOLTVESK::TargetEvent&) override {}

  // Static because the test does not create the trackers itself and so has no object to set it on;
  // the trackers of all threads share this one step.
  static inline std::function<void()> beforeNextQuestion;

 private:
  const std::uint32_t did_;
};

// A register is read and written with the names of the thread it is read of or written to, even
// when the library makes another thread current while the object asks which names the current
// thread takes.
TEST_F(TargetControlSimFixture, ARegisterIsMovedWithTheNamesOfTheThreadItIsMovedOf) {
  // Has to be in place before connecting, so that the object gets these trackers. The plain
  // fixture is used because the SetUp of TargetControlAccess would already have connected.
  const TestTrackerCreator<FixedTracker> fixed;
  // No step of this test runs in a later one.
  struct Forget {
    // Runs on an early return from a failed ASSERT too, when a step may still be waiting.
    ~Forget() { FixedTracker::beforeNextQuestion = nullptr; }
  } forget;
  ConnectOrFail();
  ASSERT_EQ(target->SetOption(0, 31, 0), KOLT_OK);  // every read goes to the library alone
  struct Case {
    const char* operation;
    std::uint32_t slot;
    std::function<kolt_e_ret(kolt_u_regval*)> move;
  };
  const Case cases[] = {
      {"read", SlotOf(&Service_Register::ReadRegister),
       [&](kolt_u_regval* value) { return target->ReadRegister(KOLT_REG_RAX, value); }},
      {"write", SlotOf(&Service_Register::WriteRegister),
       [&](kolt_u_regval* value) { return target->WriteRegister(KOLT_REG_RAX, value); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.operation);
    kolt_s_thread_state first = {};
    // The step of the previous case left thread 2 current, so each case begins by going back to
    // thread 1.
    ASSERT_EQ(target->HardwareThreadCommand(KOLT_HWTHREAD_SELECT, &first), KOLT_OK);
    FixedTracker::beforeNextQuestion = [] {
      // A break with a break name makes thread 2 current, on a library thread.
      VeskSim_TriggerBreakCondition(2, "smmentry", "SMM");
      // Waits inside the tracker's answer, so the change of thread is complete before the object
      // learns which names to use.
      EXPECT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);
    };
    VeskSim_ClearCallLog();
    kolt_u_regval value = {};
    ASSERT_EQ(test.move(&value), KOLT_OK);
    // An empty step proves that the thread change happened during the operation; without it the
    // check below would pass for no reason.
    EXPECT_EQ(FixedTracker::beforeNextQuestion, nullptr) << "the names were not asked";
    // Thread 1, current when the operation began, with its 64-bit names.
    EXPECT_EQ(RegisterCallsTo(test.slot), (ThreadRegisters{{1, "rax"}}));
  }
}

// A register group of a thread named by its number comes from that thread, while the library's
// events make other threads current meanwhile; a register that cannot be read is flagged, a
// number no thread carries fails the group.
TEST_F(TargetControlAccess, AThreadsRegisterGroupStaysOnThatThread) {
  for (std::uint32_t thread = 1; thread <= 4; ++thread) {
    // Each thread gets values of its own: thread 2 holds 0x2000 in RAX and 0x2001 in RBX, so a
    // value from another thread is recognised at once.
    ASSERT_EQ(VeskSim_SetRegister(thread, "rax", 0x1000 * thread), 1u);
    ASSERT_EQ(VeskSim_SetRegister(thread, "rbx", 0x1000 * thread + 1), 1u);
  }
  // Refused in both slots, since the group may be read register by register or in one batch.
  for (const std::uint32_t slot :
       {SlotOf(&Service_Register::ReadRegister), SlotOf(&Service_Register::ReadRegisters)}) {
    RefuseRegisterCalls(slot, "rcx");
  }
  std::atomic<bool> stop{false};
  std::thread hits([&] {
    while (!stop) {
      // Leaves out thread 2, the one being read, so each break pulls the current thread away from
      // it.
      for (const std::uint32_t thread : {1u, 3u, 4u}) {
        VeskSim_TriggerBreakCondition(thread, "smmentry", "SMM");
      }
      VeskSim_WaitForEventQuiescence(5000);
    }
  });
  const kolt_e_regid ids[] = {KOLT_REG_RAX, KOLT_REG_RBX, KOLT_REG_RCX};
  for (int round = 0; round < 50; ++round) {
    // The flags start as the opposite of what is expected and the third value as a marker, so the
    // call must set all three flags and leave the unread value alone.
    std::uint64_t values[3] = {0, 0, 0x5555};
    bool read[3] = {false, false, true};
    // Thread numbers count from 0 here: number 1 is the thread the simulator calls 2, hence the
    // expected 0x2000.
    ASSERT_EQ(target->ReadThreadRegisters(1, ids, 3, values, read), KOLT_OK);
    EXPECT_EQ(values[0], 0x2000u);
    EXPECT_EQ(values[1], 0x2001u);
    EXPECT_EQ(values[2], 0x5555u) << "a register not read keeps its value";
    EXPECT_TRUE(read[0] && read[1] && !read[2]);
  }
  stop = true;
  hits.join();
  ASSERT_EQ(VeskSim_WaitForEventQuiescence(5000), 1u);

  const std::uint64_t written[1] = {0x55};
  bool done[1] = {false};
  ASSERT_EQ(target->WriteThreadRegisters(1, ids, 1, written, done), KOLT_OK);
  EXPECT_TRUE(done[0]);
  std::uint64_t rax = 0;
  // Asks the simulator directly, so a value held by the object cannot hide a write that never
  // arrived.
  ASSERT_EQ(VeskSim_GetRegister(2, "rax", &rax), 1u);
  EXPECT_EQ(rax, 0x55u);
  std::uint64_t values[3] = {};
  bool read[3] = {};
  // The four threads have the numbers 0 to 3, so 4 is the first number without a thread.
  EXPECT_EQ(FailureCode([&] { target->ReadThreadRegisters(4, ids, 3, values, read); }), 34u);
}

TEST_F(TargetControlAccess, AnUnsupportedPortWidthIsLoggedUnderTheOperationAsked) {
  KoltLogCapture log;
  s_KOLTaddr port = Port(0x80);
  kolt_u_regval value = {};
  EXPECT_EQ(FailureCode([&] { target->ReadPort(&port, 8, &value); }), 4u);
  EXPECT_EQ(FailureCode([&] { target->WritePort(&port, 3, &value); }), 4u);
  const std::vector<std::string> lines = log.Lines();
  // "<time> <operation> <source line>: <text>"
  const auto logged = [&](const std::string& operation, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      // The length is checked first, because the subtraction that follows would wrap for a line
      // shorter than the text. The spaces around the operation keep a longer name from matching.
      return line.find(" " + operation + " ") != std::string::npos && line.size() >= text.size() &&
             line.compare(line.size() - text.size(), text.size(), text) == 0;
    });
  };
  EXPECT_TRUE(logged("KOLTVESK::VESKKOLTBase::ReadPort", ": Unsupported port width: 8"));
  EXPECT_TRUE(logged("KOLTVESK::VESKKOLTBase::WritePort", ": Unsupported port width: 3"));
}

TEST_F(TargetControlAccess, EverySixOperationsNeedTheConnection) {
  ASSERT_EQ(target->DisConnect(), KOLT_OK);
  s_KOLTaddr address = Linear(kData);
  std::uint8_t bytes[4] = {};
  kolt_u_regval value = {};
  const std::vector<std::function<void()>> operations = {
      [&] { target->ReadMem(&address, bytes, 4); },
      [&] { target->WriteMem(&address, bytes, 4); },
      [&] { target->ReadRegister(KOLT_REG_RIP, &value); },
      [&] { target->WriteRegister(KOLT_REG_RIP, &value); },
      [&] { target->ReadPort(&address, 1, &value); },
      [&] { target->WritePort(&address, 1, &value); },
  };
  // Code 15 is expected whatever the operation, including the port calls that are handed a linear
  // address here.
  for (const auto& operation : operations) EXPECT_EQ(FailureCode(operation), 15u);
}

}  // namespace
}  // namespace exdivesk::test
