/*
 * Exercises BreakpointManager against the simulated library, from the host's breakpoint
 * description down to the breakpoints the simulator holds for each thread. The fixture joins the
 * manager, a breakpoint service and a memory service over one tracker list, whose contents and
 * halted flags decide which threads exist and which accept breakpoints. A hardware or data
 * breakpoint is made on each listed thread under one host id, while a software breakpoint is made
 * on the requested thread alone. Results are read from the manager's lookups, the simulator's live
 * breakpoints and its call log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/KOLTStdException.h"
#include "sim/VeskSimControl.h"
#include "state/IStateManager.h"
#include "state/StateManagerList.h"
#include "tests/core/KoltLogCapture.h"
#include "tests/support/SimFixture.h"
#include "tests/support/HostPrintCapture.h"
#include "vesk/BitDataService.h"
#include "vesk/BreakpointManager.h"
#include "vesk/BreakpointService.h"
#include "vesk/MemoryService.h"
#include "vesk/OperationReceipt.h"

namespace KOLTVESK {
namespace {

using ::testing::HasSubstr;

// GetKoltBreakpointId gives this value for a library id it does not hold, and a hardware set
// without threads writes it as the host id.
constexpr std::uint32_t kNone = BreakpointManager::kNoBreakpointId;
constexpr std::uint32_t kCreate = 0;  // Breakpoint table slots
constexpr std::uint32_t kRemove = 3;

// A tracker that only answers whether its thread is halted.
class HaltedFlagTracker : public IStateManager {
 public:
  // The output stays untouched, so code under test can learn a thread's state here only through
  // the flag.
  void GetThreadState(bool, ThreadState*) override {}
  bool IsRunning() override { return !halted; }
  bool IsHalted() override { return halted; }
  bool IsAccessible() override { return true; }
  void SignalNewEvent(const TargetEvent&) override {}

  // IsRunning and IsHalted both derive from this flag. It starts true, so a thread accepts
  // breakpoints until a test clears it.
  std::atomic<bool> halted{true};
};

// The memset zeroes the fields not assigned here, so a code description carries no data size or
// access mode. The segment matters for segment-offset addresses; the others leave it 0.
kolt_s_bpdesc CodeBreakpoint(std::uint32_t flags, std::uint32_t kind, std::uint64_t offset,
                             std::uint16_t segment = 0) {
  kolt_s_bpdesc description;
  std::memset(&description, 0, sizeof(description));
  description.BpKind = KOLT_BP_CODE;
  description.flags = flags;
  description.address.kind = kind;
  description.address.offset = offset;
  description.address.segment = segment;
  return description;
}

// The address goes into dataAddress, while address and flags stay zero. No hardware flag is
// needed: the translation gives data breakpoints a hardware type in any case.
kolt_s_bpdesc DataBreakpoint(std::uint64_t address, std::uint32_t size, std::uint32_t mode) {
  kolt_s_bpdesc description;
  std::memset(&description, 0, sizeof(description));
  description.BpKind = KOLT_BP_DATA;
  description.dataAddress.kind = KOLT_ADDR_PHYSICAL;
  description.dataAddress.offset = address;
  description.dataAddressWord = 2;
  description.dataSize = size;
  description.accessMode = mode;
  return description;
}

const kolt_s_bpdesc kHardwareCode =
    CodeBreakpoint(KOLT_BPFLAG_HARDWARE, KOLT_ADDR_LINEAR, 0x401000);
const kolt_s_bpdesc kSoftwareCode =
    CodeBreakpoint(KOLT_BPFLAG_SOFTWARE, KOLT_ADDR_LINEAR, 0x402000);

// Fails one call of the given slot and is then used up. Callers that need a certain device or the
// nth call narrow the match before adding the rule; otherwise the next call of that slot fails. An
// overlong message is cut to fit its buffer.
VeskSim_Rule FailRule(std::uint32_t slot, std::uint32_t error, const char* message) {
  VeskSim_Rule rule;
  VeskSim_InitRule(&rule, VESK_SERVICE_BREAKPOINT, slot);
  rule.action = VESKSIM_ACTION_FAIL;
  rule.error = error;
  std::snprintf(rule.message, sizeof(rule.message), "%s", message);
  rule.times = 1;
  return rule;
}

// Reads from the simulator and not from the manager, so a test sees what the library really holds.
// An unknown id fails the test but does not stop it.
VESK_Breakpoint StoredBreakpoint(std::uint32_t libraryId) {
  VESK_Breakpoint record{};
  EXPECT_EQ(VeskSim_GetBreakpoint(libraryId, &record), 1u) << "library id " << libraryId;
  return record;
}

// The members are public because the arrange functions in the case tables reach them through a
// BreakpointManagerTest reference, which protected access would not allow from the test classes
// derived from this one.
class BreakpointManagerTest : public exdivesk::test::ConnectedSimFixture {
 public:
  void SetUp() override {
    ConnectedSimFixture::SetUp();
    // All services below get this one list object. UseThreads replaces its contents, so a test can
    // change the threads without building the services again.
    stateManagers = std::make_shared<StateManagerList>();
    UseThreads({1, 2, 3});
    // Receipts, bit data and memory are locals, so the fixture has no handle that would keep them
    // alive after the manager is gone.
    auto receipts = std::make_shared<OperationReceipt>(veskApi);
    auto bitData = std::make_shared<BitDataService>(veskApi);
    auto memory = std::make_shared<MemoryService>(veskApi, receipts, bitData, stateManagers);
    breakpointService = std::make_shared<BreakpointService>(veskApi, stateManagers);
    manager = std::make_unique<BreakpointManager>(memory, breakpointService, stateManagers);
    // Connecting has already made library calls; clearing them lets tests expect a call count of
    // exactly 0.
    VeskSim_ClearCallLog();
  }

  void TearDown() override {
    manager.reset();
    breakpointService.reset();
    stateManagers.reset();
    // The counts are taken after the manager and services are released, when anything still alive
    // is a leak, and before the base teardown resets the simulator.
    EXPECT_EQ(VeskSim_LiveReceipts(), 0u);
    EXPECT_EQ(VeskSim_LiveBitData(), 0u);
    ConnectedSimFixture::TearDown();
  }

  // Replaces all threads by fresh, halted ones. Each tracker is held twice: in trackers, where a
  // test can flip its flag, and in the list that the services consult. An id left out is an
  // unknown thread.
  void UseThreads(std::initializer_list<std::uint32_t> ids) {
    trackers.clear();
    StateManagerList::StateManagers managers;
    for (const std::uint32_t id : ids) {
      trackers[id] = std::make_shared<HaltedFlagTracker>();
      managers[id] = trackers[id];
    }
    stateManagers->SetStateManagers(managers);
  }

  // Sets the breakpoint, expects the failure code (and detail), and returns the id written.
  std::uint32_t ExpectSetFails(std::uint32_t did, const kolt_s_bpdesc& description,
                               KoltErrorCode code, const std::string& detail = "",
                               kolt_s_bpinfo* info = nullptr) {
    std::uint32_t koltId = 0;
    // Stands in when the caller passes no info, so the manager still gets a valid place to write.
    kolt_s_bpinfo ignored{0, 0xFFFFFFFF};
    try {
      manager->SetBreakpoint(did, &description, &koltId, info != nullptr ? info : &ignored);
      ADD_FAILURE() << "no failure";
    } catch (const KOLTStdException& failure) {
      EXPECT_EQ(failure.Code(), code);
      EXPECT_EQ(failure.Detail(), detail);
    }
    return koltId;
  }

  // Sets a breakpoint that should succeed; an exception is not caught here and so fails the
  // calling test.
  std::uint32_t Set(std::uint32_t did, const kolt_s_bpdesc& description,
                    kolt_s_bpinfo* info = nullptr) {
    std::uint32_t koltId = 0;
    kolt_s_bpinfo ignored{0, 0xFFFFFFFF};
    manager->SetBreakpoint(did, &description, &koltId, info != nullptr ? info : &ignored);
    return koltId;
  }

  // The manager answers an unknown id by throwing code 57, which is turned into false here.
  // Another code also gives false but fails the test.
  bool IsKnown(std::uint32_t koltId) {
    try {
      manager->GetDeviceBreakpoints(koltId);
      return true;
    } catch (const KOLTStdException& failure) {
      EXPECT_EQ(failure.Code(), 57u);
      return false;
    }
  }

  std::shared_ptr<StateManagerList> stateManagers;
  std::map<std::uint32_t, std::shared_ptr<HaltedFlagTracker>> trackers;
  std::shared_ptr<BreakpointService> breakpointService;
  std::unique_ptr<BreakpointManager> manager;
};

// ---------------------------------------------------------------------------------------------
// Translation of a description into the library record

struct TranslationCase {
  const char* name;
  kolt_s_bpdesc description;
  std::uint32_t type;
  std::uint32_t dataSizeCode;
  std::uint64_t dataAddress;
  std::uint32_t addressSize;  // 24 for code breakpoints, 0 for data ones
  std::uint32_t addressType;
  std::uint64_t address;
};

TEST_F(BreakpointManagerTest, TranslatesEachKindOfDescriptionIntoTheLibraryRecord) {
  // Software code has type 0 and hardware code 0x8001. For data the access mode picks the type:
  // modes 1, 3 and 4 give 0x8002, mode 2 gives 0x8003, and modes 5 to 7 give 0x8004. The size code
  // is the base-2 logarithm of the size, so 1, 2, 4 and 8 bytes become 0, 1, 2 and 3.
  const TranslationCase cases[] = {
      {"software code, linear", CodeBreakpoint(1, KOLT_ADDR_LINEAR, 0x1234), 0, 0, 0, 24, 1,
       0x1234},
      {"hardware code, linear", CodeBreakpoint(2, KOLT_ADDR_LINEAR, 0x1234), 0x8001, 0, 0, 24, 1,
       0x1234},
      {"code without flags is hardware typed", CodeBreakpoint(0, KOLT_ADDR_LINEAR, 0x10), 0x8001, 0,
       0, 24, 1, 0x10},
      {"software code, physical", CodeBreakpoint(1, KOLT_ADDR_PHYSICAL, 0x9000), 0, 0, 0, 24, 0,
       0x9000},
      {"data 1 byte, mode 1", DataBreakpoint(0x5000, 1, 1), 0x8002, 0, 0x5000, 0, 0, 0},
      {"data 2 bytes, mode 3", DataBreakpoint(0x5000, 2, 3), 0x8002, 1, 0x5000, 0, 0, 0},
      {"data 4 bytes, mode 4", DataBreakpoint(0x5000, 4, 4), 0x8002, 2, 0x5000, 0, 0, 0},
      {"data 8 bytes, mode 2", DataBreakpoint(0x5008, 8, 2), 0x8003, 3, 0x5008, 0, 0, 0},
      {"data mode 5", DataBreakpoint(0x5000, 4, 5), 0x8004, 2, 0x5000, 0, 0, 0},
      {"data mode 6", DataBreakpoint(0x5000, 4, 6), 0x8004, 2, 0x5000, 0, 0, 0},
      {"data mode 7", DataBreakpoint(0x5000, 4, 7), 0x8004, 2, 0x5000, 0, 0, 0},
  };
  for (const TranslationCase& row : cases) {
    SCOPED_TRACE(row.name);
    VESK_Breakpoint record;
    // The record starts as garbage, so a field that the translation forgets to write shows up as
    // 0xAB bytes instead of passing as zero.
    std::memset(&record, 0xAB, sizeof(record));
    manager->TranslateToVeskBreakpoint(2, &row.description, &record);
    EXPECT_EQ(record.size, 128u);
    EXPECT_EQ(record.id, 0u);
    // Device 2 was passed in, yet the record does not carry it; the translation needs the device
    // only to convert segment-offset addresses.
    EXPECT_EQ(record.deviceId, 0u);
    EXPECT_EQ(record.hardwareSlot, 0u);
    EXPECT_EQ(record.type, row.type);
    EXPECT_EQ(record.dataSizeCode, row.dataSizeCode);
    EXPECT_EQ(record.dataAddress, row.dataAddress);
    EXPECT_EQ(record.one, 1u);
    EXPECT_TRUE(std::all_of(std::begin(record.zero), std::end(record.zero),
                            [](VESK_UINT8 byte) { return byte == 0; }));
    EXPECT_EQ(record.address.size, row.addressSize);
    EXPECT_EQ(record.address.reserved, 0u);
    EXPECT_EQ(record.address.segment, 0u);
    EXPECT_EQ(record.address.offset, row.address);
    // A data breakpoint has its address in dataAddress and an address part of size 0, so the
    // address type is compared for code breakpoints alone.
    if (row.addressSize != 0) {
      EXPECT_EQ(record.address.type, row.addressType);
    }
    EXPECT_EQ(record.address.reserved2, 0u);
  }
  // Linear and physical addresses are taken over as they are, so none of these rows needs the
  // library.
  EXPECT_EQ(VeskSim_CallCount(), 0u);
}

struct RefusalCase {
  const char* name;
  kolt_s_bpdesc description;
  KoltErrorCode code;
  const char* detail;
};

TEST_F(BreakpointManagerTest, RefusesInvalidDescriptionsBeforeAnyLibraryCall) {
  // The rest of this description is valid, so the kind alone must cause the refusal.
  kolt_s_bpdesc kind2 = CodeBreakpoint(2, KOLT_ADDR_LINEAR, 0x1000);
  kind2.BpKind = static_cast<kolt_e_bpkind>(2);
  kolt_s_bpdesc breakCondition = CodeBreakpoint(0, KOLT_ADDR_LINEAR, 0);
  breakCondition.BpKind = KOLT_BP_BREAK_CONDITION;
  // Code 43 stands for an invalid description, and 62 for a physical address on a hardware typed
  // code breakpoint. The unflagged row gets 62 as well, because a missing flag means hardware;
  // with the software flag the same address is accepted.
  const RefusalCase cases[] = {
      {"breakpoint kind 2", kind2, 43, ""},
      {"break condition", breakCondition, 43, ""},
      {"data access mode 0", DataBreakpoint(0x5000, 4, 0), 43, ""},
      {"data access mode 8", DataBreakpoint(0x5000, 4, 8), 43, ""},
      {"data size 3", DataBreakpoint(0x5000, 3, 1), 43, "Invalid value for the breakpoint size"},
      {"data size 0", DataBreakpoint(0x5000, 0, 2), 43, "Invalid value for the breakpoint size"},
      {"code address kind 2", CodeBreakpoint(1, 2, 0x1000), 43, ""},
      {"hardware code at a physical address", CodeBreakpoint(2, KOLT_ADDR_PHYSICAL, 0x9000), 62,
       ""},
      {"unflagged code at a physical address", CodeBreakpoint(0, KOLT_ADDR_PHYSICAL, 0x9000), 62,
       ""},
  };
  for (const RefusalCase& row : cases) {
    SCOPED_TRACE(row.name);
    ExpectSetFails(1, row.description, row.code, row.detail);
  }
  EXPECT_EQ(VeskSim_CallCount(), 0u);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
}

TEST_F(BreakpointManagerTest, ConvertsASegmentOffsetAddressOnTheGivenDevice) {
  // The data segment 0x18 has a different base on each of the two threads.
  for (const auto& [thread, base] : {std::pair{1u, 0x30000u}, std::pair{2u, 0x20000u}}) {
    ASSERT_EQ(VeskSim_SetRegister(thread, "ds", 0x18), 1u);
    ASSERT_EQ(VeskSim_SetRegister(thread, "dsbas", base), 1u);
  }
  VeskSim_ClearCallLog();
  VESK_Breakpoint record{};
  const kolt_s_bpdesc description = CodeBreakpoint(1, KOLT_ADDR_SEGMENT_OFFSET, 0x1000, 0x18);

  manager->TranslateToVeskBreakpoint(2, &description, &record);

  // Slot 8 of the memory service is the address conversion. Exactly one call is expected, on the
  // device given to the translation.
  const auto conversions = CallsOf(VESK_SERVICE_MEMORY, 8);
  ASSERT_EQ(conversions.size(), 1u);
  EXPECT_EQ(conversions[0].deviceId, 2u);
  EXPECT_EQ(conversions[0].args[1], 1u);  // to a linear address
  EXPECT_EQ(record.address.type, 1u);
  EXPECT_EQ(record.address.segment, 0u);
  // Thread 2's base 0x20000 plus the offset 0x1000 gives 0x21000. Converting on thread 1 would
  // have given 0x31000.
  EXPECT_EQ(record.address.offset, 0x21000u);
  EXPECT_EQ(record.type, 0u);
}

// ---------------------------------------------------------------------------------------------
// Setting breakpoints

TEST_F(BreakpointManagerTest, HardwareBreakpointsAreMadeOnEveryThreadUnderTheLastId) {
  for (const kolt_s_bpdesc& description : {kHardwareCode, DataBreakpoint(0x6000, 8, 2)}) {
    SCOPED_TRACE(description.BpKind == KOLT_BP_DATA ? "data" : "code");
    kolt_s_bpinfo info{7, 0xFFFFFFFF};
    const std::uint32_t koltId = Set(2, description, &info);

    const DeviceBreakpointMap devices = manager->GetDeviceBreakpoints(koltId);
    ASSERT_EQ(devices.size(), 3u);
    // The breakpoint was requested for thread 2, but the host id is the library id made on thread
    // 3: threads are served in ascending order and the last creation names the whole set.
    EXPECT_EQ(devices.at(3), koltId);
    EXPECT_LT(devices.at(1), devices.at(2));
    EXPECT_LT(devices.at(2), devices.at(3));
    for (const auto& [device, libraryId] : devices) {
      const VESK_Breakpoint stored = StoredBreakpoint(libraryId);
      EXPECT_EQ(stored.deviceId, device);
      // Bit 0x8000 is set in each hardware type, 0x8001 to 0x8004, and clear in the software type
      // 0.
      EXPECT_EQ(stored.type & 0x8000u, 0x8000u);
      EXPECT_EQ(manager->GetKoltBreakpointId(libraryId), koltId);
    }
    const VESK_Breakpoint last = StoredBreakpoint(koltId);
    // Slots count from 1 and debug registers from 0, so slot 1 is reported as register 0. The
    // assertion keeps the subtraction below from starting at 0.
    ASSERT_GE(last.hardwareSlot, 1u);
    EXPECT_EQ(info.debugRegister, last.hardwareSlot - 1);
    EXPECT_EQ(info.status, 7u);  // the first word is the caller's
  }
  // Nothing was deleted between the two passes, so each thread holds the code breakpoint and the
  // data breakpoint.
  for (const std::uint32_t thread : {1u, 2u, 3u}) EXPECT_EQ(VeskSim_LiveBreakpoints(thread), 2u);
  EXPECT_EQ(manager->GetKoltBreakpointId(0xDEAD), kNone);
}

TEST_F(BreakpointManagerTest, SoftwareBreakpointIsMadeOnTheGivenThreadOnly) {
  // 0x55 is a marker; finding it again afterwards shows that the field was not written.
  kolt_s_bpinfo info{0, 0x55};
  const std::uint32_t koltId = Set(3, kSoftwareCode, &info);

  // With a single creation, the host id and the library id are the same number.
  EXPECT_EQ(manager->GetDeviceBreakpoints(koltId), (DeviceBreakpointMap{{3, koltId}}));
  const VESK_Breakpoint stored = StoredBreakpoint(koltId);
  EXPECT_EQ(stored.deviceId, 3u);
  EXPECT_EQ(stored.type, 0u);
  EXPECT_EQ(stored.address.offset, 0x402000u);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 1u);
  EXPECT_EQ(info.debugRegister, 0x55u);  // only hardware breakpoints name a debug register
  EXPECT_EQ(manager->GetKoltBreakpointId(koltId), koltId);
}

TEST_F(BreakpointManagerTest, SoftwareBreakpointAtAPhysicalAddressKeepsThePhysicalType) {
  VeskSim_MapPhysical(0x9000, 0x1000);
  const std::uint32_t koltId = Set(1, CodeBreakpoint(1, KOLT_ADDR_PHYSICAL, 0x9000));
  const VESK_Breakpoint stored = StoredBreakpoint(koltId);
  EXPECT_EQ(stored.address.type, 0u);
  EXPECT_EQ(stored.address.offset, 0x9000u);
}

TEST_F(BreakpointManagerTest, FailedSoftwareBreakpointStoresNothing) {
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, which is why the fixture is
    // passed as an argument.
    void (*arrange)(BreakpointManagerTest&);
    // Only a refusal by the library costs a creation call; a running or unknown thread is turned
    // away by its tracker state before that.
    std::uint32_t expectedCreations;
  };
  const Case cases[] = {
      {"library refuses", [](BreakpointManagerTest&) { VeskSim_RefuseSoftwareBreakpoints(1); }, 1},
      {"thread running", [](BreakpointManagerTest& test) { test.trackers[2]->halted = false; }, 0},
      {"thread unknown",
       [](BreakpointManagerTest& test) {
         test.UseThreads({1, 3});
       },
       0},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The reset removes the previous row's rules, breakpoints and calls, but also the connection,
    // so the library is connected again. Fresh trackers undo a cleared halted flag.
    VeskSim_Reset();
    ConnectLibrary();
    UseThreads({1, 2, 3});
    row.arrange(*this);
    ExpectSetFails(2, kSoftwareCode, 43);
    EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_BREAKPOINT, kCreate), row.expectedCreations);
    EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
    // A failed set must not leave an entry behind under the placeholder id either.
    EXPECT_FALSE(IsKnown(kNone));
  }
}

TEST_F(BreakpointManagerTest, FailureOnTheSecondOfThreeThreadsRemovesTheFirstAgain) {
  struct Case {
    const char* name;
    void (*arrange)(BreakpointManagerTest&);
  };
  const Case cases[] = {
      {"library refuses",
       [](BreakpointManagerTest&) {
         VeskSim_Rule rule = FailRule(kCreate, VESK_E_BREAKPOINT_NO_RESOURCE, "no slot left");
         // Thread 1 is served before thread 2, so its breakpoint already exists when this rule
         // refuses the second creation.
         rule.match = VESKSIM_MATCH_DEVICE;
         rule.deviceId = 2;
         VeskSim_AddRule(&rule);
       }},
      {"thread running", [](BreakpointManagerTest& test) { test.trackers[2]->halted = false; }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    VeskSim_Reset();
    ConnectLibrary();
    UseThreads({1, 2, 3});
    row.arrange(*this);

    // The host sees the general code 43 with an empty detail; the library's "no slot left" is not
    // passed on.
    ExpectSetFails(1, kHardwareCode, 43);

    const auto creations = CallsOf(VESK_SERVICE_BREAKPOINT, kCreate);
    ASSERT_GE(creations.size(), 1u);
    EXPECT_EQ(creations.front().deviceId, 1u);
    // A refusing library is called for threads 1 and 2, while a running thread 2 stops the work
    // before its call, leaving one creation.
    EXPECT_LE(creations.size(), 2u);  // the third thread is never tried
    EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_BREAKPOINT, kRemove), 1u);
    EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
    EXPECT_FALSE(IsKnown(kNone));
  }
}

TEST_F(BreakpointManagerTest, RollBackAttemptsEveryRemovalEvenWhenOneFails) {
  VeskSim_Rule failThird = FailRule(kCreate, VESK_E_BREAKPOINT_NO_RESOURCE, "no slot left");
  failThird.match = VESKSIM_MATCH_DEVICE;
  failThird.deviceId = 3;
  VeskSim_AddRule(&failThird);
  // Without a narrower match this rule hits the first removal, the one for thread 1, and is then
  // used up, so thread 2's removal can succeed.
  VeskSim_Rule failFirstRemoval = FailRule(kRemove, VESK_E_TIMEOUT, "timed out");
  VeskSim_AddRule(&failFirstRemoval);

  // The caller still gets the failed creation's code 43, not the 33 that the removal's timeout
  // would give.
  ExpectSetFails(1, kHardwareCode, 43);

  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_BREAKPOINT, kRemove), 2u);
  EXPECT_EQ(VeskSim_LiveBreakpoints(1), 1u);  // its removal failed
  EXPECT_EQ(VeskSim_LiveBreakpoints(2), 0u);
  EXPECT_EQ(VeskSim_LiveBreakpoints(3), 0u);
}

TEST_F(BreakpointManagerTest, HardwareBreakpointWithoutThreadsFailsAndStoresNothing) {
  UseThreads({});
  kolt_s_bpinfo info{0, 0x55};
  // The id is written even though the call throws. The info is left alone, since there is no last
  // breakpoint whose slot could be reported.
  EXPECT_EQ(ExpectSetFails(1, kHardwareCode, 43, "", &info), kNone);
  EXPECT_EQ(info.debugRegister, 0x55u);
  EXPECT_FALSE(IsKnown(kNone));
  EXPECT_EQ(VeskSim_CallCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Deleting breakpoints

TEST_F(BreakpointManagerTest, DeleteRemovesEveryLibraryBreakpointOfTheIdOnly) {
  const std::uint32_t hardware = Set(1, kHardwareCode);
  const std::uint32_t software = Set(2, kSoftwareCode);
  // The map is copied before the deletion, because afterwards the lookup would throw.
  const DeviceBreakpointMap hardwareDevices = manager->GetDeviceBreakpoints(hardware);

  manager->DeleteBreakpoint(hardware);

  EXPECT_FALSE(IsKnown(hardware));
  for (const auto& [device, libraryId] : hardwareDevices) {
    EXPECT_EQ(manager->GetKoltBreakpointId(libraryId), kNone);
  }
  // One removal for each of the three threads; the breakpoint still alive is the software one on
  // thread 2.
  EXPECT_EQ(VeskSim_CountCalls(VESK_SERVICE_BREAKPOINT, kRemove), 3u);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 1u);
  EXPECT_EQ(manager->GetDeviceBreakpoints(software), (DeviceBreakpointMap{{2, software}}));
}

TEST_F(BreakpointManagerTest, DeletingAnUnknownIdTellsTheHostAndChangesNothing) {
  const std::uint32_t software = Set(2, kSoftwareCode);
  VeskSim_ClearCallLog();
  // Discards earlier prints, so the comparison below sees only what this deletion prints.
  exdivesk::test::TakeHostPrints();

  // An unknown id is reported to the host as a print, whereas GetDeviceBreakpoints throws for it.
  EXPECT_NO_THROW(manager->DeleteBreakpoint(software + 1000));

  EXPECT_EQ(exdivesk::test::TakeHostPrints(),
            std::vector<std::string>{"ERROR: breakpoint ID not found!"});
  EXPECT_EQ(VeskSim_CallCount(), 0u);
  EXPECT_TRUE(IsKnown(software));
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 1u);
}

TEST_F(BreakpointManagerTest, DeleteThatFailsPartWayKeepsOnlyWhatIsLeftForARetry) {
  const std::uint32_t koltId = Set(1, kHardwareCode);
  VeskSim_Rule failSecondRemoval = FailRule(kRemove, VESK_E_TIMEOUT, "timed out");
  failSecondRemoval.match = VESKSIM_MATCH_NTH;
  // The first removal succeeds, the second fails, and the third is not tried, which leaves two of
  // the three breakpoints.
  failSecondRemoval.nth = 2;
  VeskSim_AddRule(&failSecondRemoval);

  try {
    manager->DeleteBreakpoint(koltId);
    ADD_FAILURE() << "no failure";
  } catch (const KOLTStdException& failure) {
    EXPECT_EQ(failure.Code(), 33u);  // the library's timeout, as mapped
    EXPECT_EQ(failure.Detail(), "timed out");
  }

  // The removed breakpoint must be gone from the entry at once; if it stayed, the retry would ask
  // the library to remove an id that no longer exists.
  const DeviceBreakpointMap left = manager->GetDeviceBreakpoints(koltId);
  EXPECT_EQ(left.size(), 2u);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 2u);
  for (const auto& [device, libraryId] : left) {
    EXPECT_EQ(StoredBreakpoint(libraryId).deviceId, device);
  }

  // The failing rule was good for one call, so the retry goes through under the same host id.
  manager->DeleteBreakpoint(koltId);
  EXPECT_FALSE(IsKnown(koltId));
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
}

TEST_F(BreakpointManagerTest, DeleteOnARunningThreadFailsAndKeepsTheEntry) {
  const std::uint32_t koltId = Set(2, kSoftwareCode);
  // Cleared only after the set, which itself needs a halted thread.
  trackers[2]->halted = false;
  VeskSim_ClearCallLog();

  try {
    manager->DeleteBreakpoint(koltId);
    ADD_FAILURE() << "no failure";
  } catch (const KOLTStdException& failure) {
    // Deleting on a running thread gives 36, while setting on one gives 43.
    EXPECT_EQ(failure.Code(), 36u);
  }
  EXPECT_EQ(VeskSim_CallCount(), 0u);
  // The entry stays, so the breakpoint can still be deleted once the thread is halted.
  EXPECT_TRUE(IsKnown(koltId));
}

// ---------------------------------------------------------------------------------------------
// Log lines

// Each expected text ends one of the lines, in this order (other lines may come between).
void ExpectLinesInOrder(const std::vector<std::string>& lines,
                        const std::vector<std::string>& expected) {
  auto line = lines.begin();
  for (const std::string& text : expected) {
    // Each search starts after the previous match, so equal texts need separate lines. The size
    // test comes first because the unsigned subtraction below it would wrap for a line shorter
    // than the text.
    line = std::find_if(line, lines.end(), [&](const std::string& candidate) {
      return candidate.size() >= text.size() &&
             candidate.compare(candidate.size() - text.size(), text.size(), text) == 0;
    });
    // The assertion leaves the function before the iterator could be moved past the end.
    ASSERT_NE(line, lines.end()) << "missing, or out of order: " << text;
    ++line;
  }
}

TEST_F(BreakpointManagerTest, LogsSettingAndRemovingWithLowerCaseHexadecimal) {
  KoltLogCapture log;
  // 0xab is not one of the listed threads, yet the set succeeds: a hardware breakpoint goes to
  // threads 1 to 3 whatever device is named. The letters in both numbers would reveal upper-case
  // output.
  const std::uint32_t koltId =
      Set(0xab, CodeBreakpoint(KOLT_BPFLAG_HARDWARE, KOLT_ADDR_LINEAR, 0x40abc0));
  const DeviceBreakpointMap devices = manager->GetDeviceBreakpoints(koltId);
  manager->DeleteBreakpoint(koltId);

  std::ostringstream id;
  id << std::hex << koltId;
  const std::string method = "KOLTVESK::BreakpointManager::SetBreakpoint";
  std::vector<std::string> expected = {
      method,
      ": INFO: Requested breakpoint for Device ID: 0xab",
      ": INFO: Creating  hardware breakpoint at 40abc0",
  };
  for (const std::uint32_t thread : {1u, 2u, 3u}) {
    std::ostringstream line;
    // The device id is switched back to decimal here, while the removal lines further down write
    // it in hexadecimal.
    line << ": INFO: Breakpoint at 40abc0 created. Breakpoint ID: 0x" << std::hex
         << devices.at(thread) << ", Device ID: " << std::dec << thread;
    expected.push_back(line.str());
  }
  expected.push_back(": INFO: YORB Breakpoint ID: 0x" + id.str());
  // The measured time differs from run to run, so only the end of its line is compared.
  expected.push_back(" seconds");
  expected.push_back(": INFO: Removing YORB Breakpoint ID: 0x" + id.str());
  ExpectLinesInOrder(log.Lines(), expected);

  // Each removal line is searched from the start of the log, so the order of the threads is left
  // open.
  for (const auto& [device, libraryId] : devices) {
    std::ostringstream line;
    line << ": Removing breakpoint. DeviceID: 0x" << std::hex << device << ", BreakpointID: 0x"
         << libraryId;
    ExpectLinesInOrder(log.Lines(), {line.str()});
  }
}

// ---------------------------------------------------------------------------------------------
// Lookups from the trackers' threads

TEST_F(BreakpointManagerTest, LookupsOnOtherThreadsSeeEachEntryWholeOrNotAtAll) {
  // The breakpoint currently set: its KOLT id and its library ids, published by the setter.
  std::mutex publishedMutex;  // guards published; leaf
  DeviceBreakpointMap published;
  std::uint32_t publishedId = kNone;
  std::atomic<bool> stop{false};
  // Workers only count what they see; the main thread checks the totals once they have finished.
  std::atomic<int> torn{0};
  std::atomic<int> lookups{0};

  std::vector<std::thread> workers;
  for (int worker = 0; worker < 3; ++worker) {
    workers.emplace_back([&] {
      while (!stop) {
        DeviceBreakpointMap devices;
        std::uint32_t koltId;
        {
          // Only the snapshot is taken under this mutex. Holding it during the lookups would keep
          // them from overlapping with the setter's work.
          std::lock_guard<std::mutex> lock(publishedMutex);
          devices = published;
          koltId = publishedId;
        }
        for (const auto& [device, libraryId] : devices) {
          const std::uint32_t found = manager->GetKoltBreakpointId(libraryId);
          // The breakpoint may have been deleted since the snapshot, so kNone is a valid answer; a
          // different host id is not.
          if (found != koltId && found != kNone) ++torn;
        }
        try {
          // With three threads an entry has three devices or the lookup throws. One or two would
          // be an entry half built or half removed. The exception is expected, also before the
          // first breakpoint is published.
          if (manager->GetDeviceBreakpoints(koltId).size() != 3) ++torn;
        } catch (const KOLTStdException&) {
        }
        ++lookups;
      }
    });
  }

  // The rounds must overlap the lookups: wait (bounded) until a worker is running.
  const auto started = std::chrono::steady_clock::now();
  while (lookups == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    std::this_thread::yield();
  }
  for (int round = 0; round < 40; ++round) {
    const std::uint32_t koltId = Set(1, kHardwareCode);
    {
      std::lock_guard<std::mutex> lock(publishedMutex);
      published = manager->GetDeviceBreakpoints(koltId);
      publishedId = koltId;
    }
    // The published copy names this breakpoint until the next round replaces it, so the workers
    // look up deleted ids as well as live ones.
    manager->DeleteBreakpoint(koltId);
  }
  // The workers use the manager and these locals by reference, so they must be joined before the
  // counters are judged and the test returns.
  stop = true;
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(torn, 0);
  EXPECT_GT(lookups, 0);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
}

}  // namespace
}  // namespace KOLTVESK
