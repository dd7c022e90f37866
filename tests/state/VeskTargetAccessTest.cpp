// The per-thread target access against the simulated library: run-status mapping, register,
// MSR and memory reads, breakpoint facts, the sticky last error, the table cache, and the
// interruption check before every library call.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>

#include "state/InterruptionException.h"
#include "tests/state/TrackerTestSupport.h"

namespace KOLTVESK::tracking_test {
namespace {

// One of the simulator's default threads 1..4; it goes both to the access and to the simulator, so
// the two sides talk about the same thread.
constexpr std::uint32_t kThread = 2;

// The library entry object, passed through, with what a test needs to see or change: how often
// each table is fetched, one refused service, and a breakpoint-information table of the test's.
class InterposedApi : public IVESKApi {
 public:
  explicit InterposedApi(std::shared_ptr<IVESKApi> real) : real_(std::move(real)) {}

  // Counts the request before deciding how to answer it, so a refused fetch shows in fetches as
  // well. With a breakpoint type set, the caller gets this object's own table, which must not be
  // used once this object is gone.
  std::uint32_t GetService(std::uint32_t id, void** table) override {
    ++fetches[id];
    if (id == refusedService) return VESK_E_NOT_SUPPORTED;
    if (id == VESK_SERVICE_BREAKPOINT_INFORMATION && breakpointType != kUseLibrary) {
      *table = &breakpointTable_;
      return VESK_SUCCESS;
    }
    return real_->GetService(id, table);
  }
  std::uint32_t Connect(VESK_UINT64 a, VESK_UINT64 b, VESK_UINT64 c) override {
    return real_->Connect(a, b, c);
  }
  std::uint32_t ConnectSingleton(const char* name) override {
    return real_->ConnectSingleton(name);
  }
  std::uint32_t Disconnect() override { return real_->Disconnect(); }
  std::uint32_t GetAPIVersion(VESK_Version* version, std::uint32_t* header) override {
    return real_->GetAPIVersion(version, header);
  }
  std::uint32_t GetConnectionStatus(std::uint32_t* status) override {
    return real_->GetConnectionStatus(status);
  }
  const char* GetLastErrorMessage(std::uint32_t error) override {
    return real_->GetLastErrorMessage(error);
  }
  std::uint32_t FinishInitialization() override { return real_->FinishInitialization(); }
  std::uint32_t SetVeskApiImplementationPath(const char* path) override {
    return real_->SetVeskApiImplementationPath(path);
  }

  static constexpr std::uint32_t kUseLibrary = 0xFFFFFFFF;
  std::map<std::uint32_t, int> fetches;
  std::uint32_t refusedService = 0;
  // Static because the table entry is a plain function pointer with no object passed to it. The
  // value therefore outlives a test. It is read on each call, so changing it works even after the
  // table has been fetched and kept.
  static inline std::uint32_t breakpointType = kUseLibrary;  // type the test table reports
  static inline std::array<std::uint8_t, 128> lastRecord{};  // what the library was handed

 private:
  // Saves the record before writing the type, so lastRecord shows what the caller prepared. The
  // record must not be larger than the 128 bytes of lastRecord.
  static VESK_ERROR BreakpointInformation(VESK_UINT32, VESK_Breakpoint* record) {
    std::memcpy(lastRecord.data(), record, sizeof(*record));
    record->type = breakpointType;
    return VESK_SUCCESS;
  }

  std::shared_ptr<IVESKApi> real_;
  Service_BreakpointInformation breakpointTable_{nullptr, nullptr, &BreakpointInformation};
};

// Member order carries the setup: target resets and connects the simulator, api wraps target.api,
// and access takes queue and api. Destruction runs the other way, so the simulator is reset last.
class VeskTargetAccessTest : public ::testing::Test {
 protected:
  VeskTargetAccessTest()
      : api(std::make_shared<InterposedApi>(target.api)),
        queue(std::make_shared<EventQueue>()),
        access(queue, api, nullptr) {
    InterposedApi::breakpointType = InterposedApi::kUseLibrary;
  }

  SimulatedTarget target;
  std::shared_ptr<InterposedApi> api;
  std::shared_ptr<EventQueue> queue;
  VeskTargetAccess access;
};

// Library values 0 and 3 count as running and 1 and 2 as halted, while 4 is a successful answer
// with a status of its own. Values on both sides of that range fail with the number in the text.
TEST_F(VeskTargetAccessTest, RunStatusIsMappedAndUnknownValuesFail) {
  const struct {
    VESK_INT32 library;
    bool ok;
    std::uint32_t status;
    const char* error;
  } cases[] = {
      {0, true, TARGET_RUN_STATUS_RUNNING, ""},
      {1, true, TARGET_RUN_STATUS_HALTED, ""},
      {2, true, TARGET_RUN_STATUS_HALTED, ""},
      {3, true, TARGET_RUN_STATUS_RUNNING, ""},
      {4, true, TARGET_RUN_STATUS_NOT_SUPPORTED, ""},
      {5, false, 77, "Received unknown run-status for the thread: 5"},
      {-1, false, 77, "Received unknown run-status for the thread: -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    VeskSim_SetRunStatus(kThread, c.library);
    // Preset to a marker, so that finding 77 after a failed call shows the call left status
    // unwritten.
    std::uint32_t status = 77;
    EXPECT_EQ(access.GetRunStatus(kThread, status), c.ok);
    EXPECT_EQ(status, c.status);
    if (!c.ok) {
      EXPECT_EQ(access.GetLastErrorText(), c.error);
    }
  }
}

// Both reads enter through ReadMsr, and the call counts tell the two routes apart: entry 0 of the
// register service is the MSR read, entry 4 the read of a register by name. EFER must take the
// second route.
TEST_F(VeskTargetAccessTest, EferIsReadAsARegisterAndOtherMsrsAsMsrs) {
  VeskSim_SetMsr(kThread, 0x1B, 0xFEE00900);
  std::uint64_t efer = 0;
  std::uint64_t apicBase = 0;
  ASSERT_TRUE(access.ReadMsr(kThread, 0xC0000080, &efer));
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_REGISTER, 0), 0u) << "no MSR read for EFER";
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_REGISTER, 4), 1u);
  // Bits 8 and 10 are long mode enable and long mode active, both set on a target halted in 64-bit
  // mode: 0x100 + 0x400 = 0x500.
  EXPECT_EQ(efer & 0x500, 0x500u);

  ASSERT_TRUE(access.ReadMsr(kThread, 0x1B, &apicBase));
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_REGISTER, 0), 1u);
  EXPECT_EQ(apicBase, 0xFEE00900u);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
}

TEST_F(VeskTargetAccessTest, RegistersAreReadAndWrittenByTheirLibraryNames) {
  std::uint64_t rip = 0;
  ASSERT_TRUE(access.WriteRegister(kThread, true, KOLT_REG_RIP, 0x123456));
  ASSERT_TRUE(access.ReadRegister(kThread, true, KOLT_REG_RIP, &rip));
  EXPECT_EQ(rip, 0x123456u);
  VESK_UINT64 simulated = 0;
  // Asks the simulator directly. A write and a read that shared the same wrong register name would
  // still agree with each other, but would not change rip here.
  ASSERT_EQ(VeskSim_GetRegister(kThread, "rip", &simulated), 1u);
  EXPECT_EQ(simulated, 0x123456u);

  VeskSim_FailOnce(VESK_SERVICE_REGISTER, 5, VESK_E_REGISTER_NOT_SUPPORTED, "no such register");
  EXPECT_FALSE(access.WriteRegister(kThread, true, KOLT_REG_RIP, 1));
  EXPECT_EQ(access.GetLastErrorText(), "no such register");
  EXPECT_EQ(VeskSim_LiveBitData(), 0u) << "the bit data is destroyed on every way out";
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
}

TEST_F(VeskTargetAccessTest, BatchReadAnswersEachRegisterAndLeavesTheLastErrorAlone) {
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rax", 0xA1), 1u);
  ASSERT_EQ(VeskSim_SetRegister(kThread, "rcx", 0xC3), 1u);
  // Plants a last-error text through a single read. The batch calls below fail first in part and
  // then as a whole, and this text must still be there at the end.
  VeskSim_FailOnce(VESK_SERVICE_REGISTER, 4, VESK_E_REGISTER_NOT_SUPPORTED, "an earlier failure");
  std::uint64_t single = 0;
  ASSERT_FALSE(access.ReadRegister(kThread, true, KOLT_REG_RAX, &single));

  // rbx's item cannot be read.
  VeskSim_Rule rule;
  // The text match limits the rule to the item named rbx, so the batch call itself succeeds and
  // one of its three answers fails.
  VeskSim_InitRule(&rule, VESK_SERVICE_REGISTER, 6);
  rule.match = VESKSIM_MATCH_TEXT;
  std::snprintf(rule.text, sizeof(rule.text), "rbx");
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = VESK_E_REGISTER_NOT_SUPPORTED;
  VeskSim_AddRule(&rule);
  const std::array<kolt_e_regid, 3> ids = {KOLT_REG_RAX, KOLT_REG_RBX, KOLT_REG_RCX};
  std::array<std::uint64_t, 3> values{};
  bool read[3] = {true, true, true};
  // Returns true although one register failed, since the flags carry the result per register. The
  // register service has then been entered twice: once for the failed single read and once for the
  // whole batch.
  ASSERT_TRUE(access.ReadRegisters(kThread, true, ids, values.data(), read));
  EXPECT_TRUE(read[0]);
  EXPECT_FALSE(read[1]);
  EXPECT_TRUE(read[2]);
  EXPECT_EQ(values[0], 0xA1u);
  EXPECT_EQ(values[2], 0xC3u);
  // The batch entry, three values, one release of all three receipts.
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_REGISTER, VESKSIM_ANY), 2u);
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_OPERATIONRECEIPT, 2), 1u);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);

  // Now the batch call itself is refused. read[0] and read[2] are still true from the run before,
  // so the check also shows that the flags are cleared on this way out.
  VeskSim_FailOnce(VESK_SERVICE_REGISTER, 6, VESK_E_NOT_SUPPORTED, "no batches");
  EXPECT_FALSE(access.ReadRegisters(kThread, true, ids, values.data(), read));
  EXPECT_FALSE(read[0] || read[1] || read[2]);
  EXPECT_EQ(access.GetLastErrorText(), "an earlier failure");
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
}

TEST_F(VeskTargetAccessTest, ShortMemoryReadFailsAfterCopyingWhatItRead) {
  std::array<std::uint8_t, 16> pattern{};
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(0xA0 + i);
  VeskSim_WritePhysical(0x2000, pattern.data(), pattern.size());
  VeskSim_Rule rule;
  // Overrides one byte count from the receipt service, so the 16-byte read is reported as 12
  // bytes. With times at 1, the second read below gets the true count.
  VeskSim_InitRule(&rule, VESK_SERVICE_OPERATIONRECEIPT, 12);
  rule.action = VESKSIM_ACTION_SET_OUTPUT;
  rule.value = 12;
  rule.times = 1;
  VeskSim_AddRule(&rule);

  s_KOLTaddr address{};
  address.kind = KOLT_ADDR_PHYSICAL;
  address.offset = 0x2000;
  std::array<std::uint8_t, 16> buffer{};
  EXPECT_FALSE(access.ReadMemory(kThread, &address, buffer.data(), buffer.size()));
  EXPECT_EQ(access.GetLastErrorText(),
            "Mismatch between the number of bytes expected (16) and the number of bytes read "
            "(12)");
  EXPECT_EQ(std::memcmp(buffer.data(), pattern.data(), 12), 0);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);

  ASSERT_TRUE(access.ReadMemory(kThread, &address, buffer.data(), buffer.size()));
  EXPECT_EQ(buffer, pattern);
  EXPECT_NE(access.GetLastErrorText(), "") << "a success keeps the last failure's text";
}

TEST_F(VeskTargetAccessTest, UnsupportedAddressKindFailsWithoutAnyLibraryCall) {
  queue->Push(Event(TargetEventKind::Go));  // no interruption check either
  // Taken after the setup, so the comparison covers the read alone. A queue check would have
  // thrown on the Go event instead of returning false.
  const VESK_UINT64 calls = VeskSim_CallCount();
  s_KOLTaddr address{};
  address.kind = 2;
  std::uint8_t byte = 0;
  EXPECT_FALSE(access.ReadMemory(kThread, &address, &byte, 1));
  EXPECT_EQ(access.GetLastErrorText(), "Unsupported address format");
  EXPECT_EQ(VeskSim_CallCount(), calls);
}

TEST_F(VeskTargetAccessTest, BreakpointTypeGivesTheKindAndAnUnknownIdNoKoltId) {
  // The last row pairs an unlisted type with the preset 99: the call still succeeds and leaves
  // kind as it was.
  const struct {
    std::uint32_t type;
    std::uint32_t kind;
  } cases[] = {{0, TARGET_BREAKPOINT_CODE}, {0x8001, TARGET_BREAKPOINT_CODE},
               {2, TARGET_BREAKPOINT_DATA}, {0x8003, TARGET_BREAKPOINT_DATA},
               {4, TARGET_BREAKPOINT_DATA}, {7, 99}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    InterposedApi::breakpointType = c.type;
    std::uint32_t kind = 99;
    std::uint32_t koltId = 0;
    ASSERT_TRUE(access.GetBreakpointInfo(0x101, kind, koltId));
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(koltId, 0xFFFFFFFFu);
    std::array<std::uint8_t, 128> expected{};
    expected[0] = 128;
    EXPECT_EQ(InterposedApi::lastRecord, expected) << "only the size is set, the rest is zero";
  }
}

TEST_F(VeskTargetAccessTest, TablesAreFetchedOnceAndARefusedServiceFailsEveryTime) {
  std::string name;
  ASSERT_TRUE(access.GetDeviceName(kThread, name));
  ASSERT_TRUE(access.GetDeviceType(kThread, name));
  EXPECT_EQ(api->fetches[VESK_SERVICE_DEVICE], 1);

  api->refusedService = VESK_SERVICE_RUNCONTROL;
  std::uint32_t status = 0;
  // A refused fetch is not remembered: the second attempt asks again, which makes the count 2
  // below.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      access.GetRunStatus(kThread, status);
      FAIL() << "a refused service is a runtime error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what())
                    .rfind("Failed to retrieve the required VESK API service: 10. Error: ", 0),
                0u)
          << error.what();
    }
  }
  EXPECT_EQ(api->fetches[VESK_SERVICE_RUNCONTROL], 2);
}

TEST_F(VeskTargetAccessTest, InterruptingEventQueuedDuringALibraryCallStopsTheNextStep) {
  const std::uint32_t gate = VeskSim_GateDevice(kThread);
  // launch::async is required: a deferred task would start in read.get(), and nothing would arrive
  // at the gate.
  auto read = std::async(std::launch::async, [this] {
    s_KOLTaddr address{};
    address.kind = KOLT_ADDR_LINEAR;
    address.offset = VESKSIM_DEFAULT_RIP;
    std::array<std::uint8_t, 8> buffer{};
    return access.ReadMemory(kThread, &address, buffer.data(), buffer.size());
  });
  ASSERT_EQ(VeskSim_WaitUntilBlocked(gate, 1, 20000), 1u);
  queue->Push(Event(TargetEventKind::ResetEnded));  // does not interrupt
  queue->Push(Event(TargetEventKind::Halt));
  VeskSim_ReleaseRule(gate);
  // The call that was held completes; the check before the next one throws on the worker thread,
  // and get() rethrows that here.
  EXPECT_THROW(read.get(), InterruptionException);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u) << "the receipt is destroyed on the way out";
}

TEST_F(VeskTargetAccessTest, InterruptingEventStopsABatchBeforeItsValuesAndDestroysItsReceipts) {
  const std::uint32_t valueGate = VeskSim_GateDevice(kThread);
  auto batch = std::async(std::launch::async, [this] {
    const std::array<kolt_e_regid, 2> ids = {KOLT_REG_RAX, KOLT_REG_RBX};
    std::array<std::uint64_t, 2> values{};
    bool read[2] = {};
    return access.ReadRegisters(kThread, true, ids, values.data(), read);
  });
  // Waiting for the blocked call makes sure the batch is already inside the library when the Go
  // arrives. Queued earlier, the event would stop it before any library call, with no receipts to
  // destroy.
  ASSERT_EQ(VeskSim_WaitUntilBlocked(valueGate, 1, 20000), 1u);
  queue->Push(Event(TargetEventKind::Go));
  VeskSim_ReleaseRule(valueGate);
  EXPECT_THROW(batch.get(), InterruptionException);
  EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
}

}  // namespace
}  // namespace KOLTVESK::tracking_test
