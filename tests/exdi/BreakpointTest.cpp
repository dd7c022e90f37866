// Code and data breakpoints set by the debugger through the server, over the simulated target:
// the objects the server hands out, what they put on and take off the target, and their lifetime.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exdi/ExdiBreakpointBase.h"
#include "exdi/ExdiBreakpointList.h"
#include "exdi/ExdiCodeBreakpoint.h"
#include "exdi/KoltHelper.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/HangGuard.h"
#include "tests/exdi/ServerSimFixture.h"
#include "tests/support/HostPrintCapture.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdi_test {
namespace {

using exdivesk::com::ComObject;
using exdivesk::com::ComPtr;
using exdivesk::test::SlotOf;
using exdivesk::test::TakeHostPrints;

// This and kRemoveBreakpoint are the call numbers within VESK_SERVICE_BREAKPOINT, used both to
// count calls and to make them fail.
constexpr std::uint32_t kCreateBreakpoint = 0;
constexpr std::uint32_t kRemoveBreakpoint = 3;
constexpr ADDRESS_TYPE kCodeAddress = VESKSIM_DEFAULT_RIP;
constexpr ADDRESS_TYPE kDataAddress = 0x602000;
// Not zero, so a reported total can be told from the bypassed count, which the tests expect to be
// 0.
constexpr DWORD kBypassCount = 7;
// A hardware breakpoint takes one library breakpoint per thread, so it counts as four on the
// target, while a software one counts as one.
constexpr std::uint32_t kThreads = 4;

// What a code breakpoint object reports.
struct CodeAttributes {
  // The starting values differ from what the tests expect to read, so an output that GetAttributes
  // fails to write shows up.
  ADDRESS_TYPE address = 0;
  CBP_KIND kind = cbptAlgo;
  MEM_TYPE memoryType = mtPhysicalOrPeriIO;
  DWORD execMode = 0xFFFFFFFF;
  DWORD totalBypassCount = 0;
  DWORD bypassed = 0xFFFFFFFF;
  BOOL enabled = FALSE;
};

// What a data breakpoint object reports; the fields start as values it never reports.
struct DataAttributes {
  ADDRESS_TYPE address = 0;
  ADDRESS_TYPE addressMask = 0;
  DWORD data = 0;
  DWORD dataMask = 0;
  BYTE accessWidth = 0xEE;
  MEM_TYPE memoryType = mtPhysicalOrPeriIO;
  BYTE addressSpace = 0xEE;
  DATA_ACCESS_TYPE access = static_cast<DATA_ACCESS_TYPE>(0xEE);
  DWORD totalBypassCount = 0;
  DWORD bypassed = 0xFFFFFFFF;
  BOOL enabled = FALSE;
};

// A failed call is recorded without ending the test, and the caller then gets the starting values
// back.
CodeAttributes AttributesOf(IeXdiCodeBreakpoint3* breakpoint) {
  CodeAttributes a;
  EXPECT_EQ(breakpoint->GetAttributes(&a.address, &a.kind, &a.memoryType, &a.execMode,
                                      &a.totalBypassCount, &a.bypassed, &a.enabled),
            S_OK);
  return a;
}

DataAttributes AttributesOf(IeXdiDataBreakpoint3* breakpoint) {
  DataAttributes a;
  EXPECT_EQ(breakpoint->GetAttributes(&a.address, &a.addressMask, &a.data, &a.dataMask,
                                      &a.accessWidth, &a.memoryType, &a.addressSpace, &a.access,
                                      &a.totalBypassCount, &a.bypassed, &a.enabled),
            S_OK);
  return a;
}

// The library breakpoints the simulated target holds. Library ids count up from 0x100 and are
// never reused, so the search ends once it found as many as the target holds.
std::vector<VESK_Breakpoint> LibraryBreakpoints() {
  std::vector<VESK_Breakpoint> found;
  const std::uint32_t live = VeskSim_LiveBreakpoints(VESKSIM_ANY);
  // The upper bound ends the search even if some breakpoint is never found; the size check after
  // the loop then reports the shortfall.
  for (std::uint32_t id = 0x100; id < 0x100 + 0x10000 && found.size() < live; ++id) {
    VESK_Breakpoint record{};
    if (VeskSim_GetBreakpoint(id, &record) == 1) {
      found.push_back(record);
    }
  }
  EXPECT_EQ(found.size(), live);
  return found;
}

class BreakpointTest : public ServerSimFixture {
 protected:
  // The order matters: creating the server produces calls and output of its own, so the prints,
  // the call log and the log are emptied only after it. Counts in a test body therefore start at
  // zero.
  void SetUp() override {
    ServerSimFixture::SetUp();
    CreateServerOrFail();
    TakeHostPrints();
    VeskSim_ClearCallLog();
    ClearLog();
  }

  // Hands back the raw result, for tests that expect a refusal or a duplicate. Memory type,
  // execution mode and bypass count are the same for each breakpoint made here.
  HRESULT AddCode(ADDRESS_TYPE address, CBP_KIND kind, ComPtr<IeXdiCodeBreakpoint3>& breakpoint) {
    return Server()->AddCodeBreakpoint(address, kind, mtVirtual, 0, kBypassCount, breakpoint.Put());
  }
  // Checks the object as well as the result, because a duplicate is answered with S_OK and no
  // object.
  ComPtr<IeXdiCodeBreakpoint3> AddCodeOrFail(ADDRESS_TYPE address, CBP_KIND kind) {
    ComPtr<IeXdiCodeBreakpoint3> breakpoint;
    EXPECT_EQ(AddCode(address, kind, breakpoint), S_OK);
    EXPECT_TRUE(breakpoint);
    return breakpoint;
  }

  // The width is in bits, as the debugger interface takes it. The address mask has all bits set,
  // while data and data mask are passed as 0.
  HRESULT AddData(ADDRESS_TYPE address, BYTE widthInBits, DATA_ACCESS_TYPE access,
                  ComPtr<IeXdiDataBreakpoint3>& breakpoint, BYTE addressSpace = 0) {
    return Server()->AddDataBreakpoint(address, ~ADDRESS_TYPE{0}, 0, 0, widthInBits, mtVirtual,
                                       addressSpace, access, kBypassCount, breakpoint.Put());
  }
  ComPtr<IeXdiDataBreakpoint3> AddDataOrFail(ADDRESS_TYPE address, BYTE widthInBits,
                                             DATA_ACCESS_TYPE access, BYTE addressSpace = 0) {
    ComPtr<IeXdiDataBreakpoint3> breakpoint;
    EXPECT_EQ(AddData(address, widthInBits, access, breakpoint, addressSpace), S_OK);
    EXPECT_TRUE(breakpoint);
    return breakpoint;
  }

  static std::uint64_t Creations() { return CountOf(VESK_SERVICE_BREAKPOINT, kCreateBreakpoint); }
  static std::uint64_t Removals() { return CountOf(VESK_SERVICE_BREAKPOINT, kRemoveBreakpoint); }
  static std::uint32_t OnTarget() { return VeskSim_LiveBreakpoints(VESKSIM_ANY); }
  static std::uint64_t Halts() {
    return CountOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain));
  }
  static std::uint64_t Runs() {
    return CountOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::GoAllInDomain));
  }
  // The threads the simulated target has halted.
  static std::uint32_t HaltedThreads() {
    std::uint32_t halted = 0;
    for (std::uint32_t thread = 1; thread <= kThreads; ++thread) {
      halted += VeskSim_IsHalted(thread) != 0 ? 1 : 0;
    }
    return halted;
  }
  // After the server's release of a halted target: no breakpoint left, and the target was neither
  // halted for the clears nor run after them.
  static void ExpectClearedAndLeftHalted() {
    EXPECT_EQ(OnTarget(), 0u);
    EXPECT_EQ(Halts(), 0u);
    EXPECT_EQ(Runs(), 0u);
    EXPECT_EQ(HaltedThreads(), kThreads);
  }
  // Runs the target and waits until the library told of the run.
  void RunTarget() {
    ASSERT_EQ(Server()->Run(), S_OK);
    WaitForEvents();
    ASSERT_EQ(HaltedThreads(), 0u);
  }
};

TEST_F(BreakpointTest, ReportsHowManyBreakpointsAreAvailable) {
  DWORD hardware = 0;
  DWORD software = 0;
  DWORD data = 0;
  EXPECT_EQ(Server()->GetNbCodeBpAvail(&hardware, &software), S_OK);
  EXPECT_EQ(Server()->GetNbDataBpAvail(&data), S_OK);
  EXPECT_EQ(hardware, 4u);
  EXPECT_EQ(software, 65535u);
  EXPECT_EQ(data, 4u);
}

TEST_F(BreakpointTest, RefusesBadArgumentsWithoutTouchingTheTarget) {
  struct Case {
    const char* name;
    std::function<HRESULT(IeXdiServer3*, void** out)> call;
    HRESULT expected;
    bool logsPointerError;
  };
  // A valid place for the count that is not under test in the first two cases.
  DWORD count = 0;
  // Builds the call for one table row. Kind and memory type are plain ints so that a row can pass
  // values outside the enums, such as kind 3. The inner lambda captures by copy, because it runs
  // after this one has returned.
  const auto code = [](ADDRESS_TYPE address, int kind, int memoryType) {
    return [=](IeXdiServer3* server, void** out) {
      return server->AddCodeBreakpoint(address, static_cast<CBP_KIND>(kind),
                                       static_cast<MEM_TYPE>(memoryType), 0, 0,
                                       reinterpret_cast<IeXdiCodeBreakpoint3**>(out));
    };
  };
  // The same for data breakpoints; address and width are valid, so the memory type or the access
  // is what gets refused.
  const auto data = [](int memoryType, int access) {
    return [=](IeXdiServer3* server, void** out) {
      return server->AddDataBreakpoint(kDataAddress, 0, 0, 0, 32, static_cast<MEM_TYPE>(memoryType),
                                       0, static_cast<DATA_ACCESS_TYPE>(access), 0,
                                       reinterpret_cast<IeXdiDataBreakpoint3**>(out));
    };
  };
  const Case cases[] = {
      {"hardware count to null",
       [&](IeXdiServer3* s, void**) { return s->GetNbCodeBpAvail(nullptr, &count); }, E_POINTER,
       true},
      {"software count to null",
       [&](IeXdiServer3* s, void**) { return s->GetNbCodeBpAvail(&count, nullptr); }, E_POINTER,
       true},
      {"data count to null", [](IeXdiServer3* s, void**) { return s->GetNbDataBpAvail(nullptr); },
       E_POINTER, true},
      {"code object to null",
       [](IeXdiServer3* s, void**) {
         // Here the output pointer itself is null, so the out variable of the loop plays no part.
         return s->AddCodeBreakpoint(kCodeAddress, cbptHW, mtVirtual, 0, 0, nullptr);
       },
       E_POINTER, true},
      {"code in physical memory", code(kCodeAddress, cbptHW, mtPhysicalOrPeriIO), E_POINTER, true},
      {"algorithmic code breakpoint", code(kCodeAddress, cbptAlgo, mtVirtual), E_FAIL, false},
      {"unknown code breakpoint kind", code(kCodeAddress, 3, mtVirtual), E_FAIL, false},
      {"data object to null",
       [](IeXdiServer3* s, void**) {
         return s->AddDataBreakpoint(kDataAddress, 0, 0, 0, 32, mtVirtual, 0, daWrite, 0, nullptr);
       },
       E_POINTER, true},
      {"data in physical memory", data(mtPhysicalOrPeriIO, daWrite), E_INVALIDARG, false},
      {"unknown data access", data(mtVirtual, 3), E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    // A stale value where the object goes: a refused creation must not leave it.
    void* out = reinterpret_cast<void*>(std::uintptr_t{0x1234});
    EXPECT_EQ(c.call(Server(), &out), c.expected);
    // Pointer errors are logged and other refusals are silent. Only for the silent ones is the
    // output checked, which must have been set to null.
    EXPECT_EQ(Logged("E_POINTER"), c.logsPointerError);
    if (!c.logsPointerError) {
      EXPECT_TRUE(LogTexts().empty());
      EXPECT_EQ(out, nullptr);
    }
  }
  // Checked after all rows: each refusal came before any breakpoint call reached the target.
  EXPECT_EQ(Creations(), 0u);
  EXPECT_EQ(OnTarget(), 0u);
}

TEST_F(BreakpointTest, CodeBreakpointIsHardwareOnEveryThreadWhateverKindWasAsked) {
  // Asks for a software breakpoint; the kind reported below is hardware all the same, since
  // hardware is tried first.
  const ComPtr<IeXdiCodeBreakpoint3> breakpoint = AddCodeOrFail(kCodeAddress, cbptSW);
  const CodeAttributes a = AttributesOf(breakpoint.Get());
  EXPECT_EQ(a.address, kCodeAddress);
  EXPECT_EQ(a.kind, cbptHW);
  EXPECT_EQ(a.memoryType, mtVirtual);
  EXPECT_EQ(a.execMode, 0u);
  EXPECT_EQ(a.totalBypassCount, kBypassCount);
  EXPECT_EQ(a.bypassed, 0u);
  EXPECT_EQ(a.enabled, TRUE);

  const std::vector<VESK_Breakpoint> onTarget = LibraryBreakpoints();
  // One hardware breakpoint for each of the four threads, all at the same linear address.
  ASSERT_EQ(onTarget.size(), kThreads);
  for (const VESK_Breakpoint& record : onTarget) {
    EXPECT_EQ(record.type, VESK_BP_CODE + VESK_BP_HARDWARE);
    EXPECT_EQ(record.address.offset, kCodeAddress);
    EXPECT_EQ(record.address.type, VESK_ADDRESS_LINEAR);
  }
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(BreakpointTest, RefusedHardwareFallsBackToSoftwareAndStaysSoftwareWhenReenabled) {
  // Only the next creation fails. That is the hardware attempt for the first thread, so the
  // software creation that follows gets through.
  VeskSim_FailOnce(VESK_SERVICE_BREAKPOINT, kCreateBreakpoint, VESK_E_BREAKPOINT_NO_RESOURCE,
                   "no debug register left");
  const ComPtr<IeXdiCodeBreakpoint3> breakpoint = AddCodeOrFail(kCodeAddress, cbptHW);
  EXPECT_EQ(AttributesOf(breakpoint.Get()).kind, cbptSW);
  std::vector<VESK_Breakpoint> onTarget = LibraryBreakpoints();
  // A software breakpoint is set once for the whole target, not once per thread.
  ASSERT_EQ(onTarget.size(), 1u);
  EXPECT_EQ(onTarget[0].type, VESK_BP_CODE_SOFTWARE);

  EXPECT_EQ(breakpoint->SetState(FALSE, FALSE), S_OK);
  EXPECT_EQ(OnTarget(), 0u);
  // Without this the failed hardware attempt and the first software creation would be counted
  // below as well.
  VeskSim_ClearCallLog();
  EXPECT_EQ(breakpoint->SetState(TRUE, FALSE), S_OK);
  // One software creation, no hardware attempt first.
  EXPECT_EQ(Creations(), 1u);
  onTarget = LibraryBreakpoints();
  ASSERT_EQ(onTarget.size(), 1u);
  EXPECT_EQ(onTarget[0].type, VESK_BP_CODE_SOFTWARE);
  EXPECT_EQ(AttributesOf(breakpoint.Get()).kind, cbptSW);
}

TEST_F(BreakpointTest, CodeBreakpointThatNoKindCanSetIsRefused) {
  // Unlike a single failure, this rule also catches the software attempt that follows the hardware
  // one, so no kind is left.
  VeskSim_FailAlways(VESK_SERVICE_BREAKPOINT, kCreateBreakpoint, VESK_E_BREAKPOINT_NO_RESOURCE,
                     "refused");
  // The module's lock count serves as a witness for objects alive: if the refused breakpoint
  // object leaked, the count would stay higher than before.
  exdivesk::com::ComModule* module = exdivesk::com::ComModule::Current();
  const LONG locksBefore = module->GetLockCount();
  ComPtr<IeXdiCodeBreakpoint3> breakpoint;
  EXPECT_EQ(AddCode(kCodeAddress, cbptSW, breakpoint), E_FAIL);
  EXPECT_FALSE(breakpoint);
  // The object made for it is gone again.
  EXPECT_EQ(module->GetLockCount(), locksBefore);
  EXPECT_TRUE(LogTexts().empty());
  EXPECT_EQ(OnTarget(), 0u);
}

TEST_F(BreakpointTest, ABreakpointOfTheSameKindSetAtTheSameAddressIsADuplicate) {
  // Both objects are kept in variables because their last release would take the breakpoints off
  // the target and free the addresses.
  ComPtr<IeXdiCodeBreakpoint3> first = AddCodeOrFail(kCodeAddress, cbptHW);
  ComPtr<IeXdiDataBreakpoint3> firstData = AddDataOrFail(kDataAddress, 32, daWrite);
  VeskSim_ClearCallLog();
  ClearLog();
  // The stale values where the objects go must not survive.
  auto* code = reinterpret_cast<IeXdiCodeBreakpoint3*>(std::uintptr_t{0x1234});
  auto* data = reinterpret_cast<IeXdiDataBreakpoint3*>(std::uintptr_t{0x1234});
  // A duplicate succeeds but yields no object, so a caller has to check the pointer and not just
  // the result. The kind asked for makes no difference: this software request collides with the
  // hardware breakpoint.
  EXPECT_EQ(Server()->AddCodeBreakpoint(kCodeAddress, cbptSW, mtVirtual, 0, 0, &code), S_OK);
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Breakpoint already exist"});
  ClearLog();
  // Width 8 and read access differ from the first breakpoint's 32 and write, yet it is a
  // duplicate: only the address and whether it is code or data count.
  EXPECT_EQ(Server()->AddDataBreakpoint(kDataAddress, 0, 0, 0, 8, mtVirtual, 0, daRead, 0, &data),
            S_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"Breakpoint already exist"});
  // Duplicates are found without asking the target.
  EXPECT_EQ(Creations(), 0u);

  // Another kind at the same address, and address 0, are no duplicates (each object goes again
  // at once, and its breakpoint with it).
  ClearLog();
  // The returned pointer is not kept, so the object is released at the end of the statement and
  // cannot collide with a later one.
  AddDataOrFail(kCodeAddress, 32, daWrite);
  AddCodeOrFail(kDataAddress, cbptHW);
  AddCodeOrFail(0, cbptHW);
  AddDataOrFail(0, 32, daWrite);
  EXPECT_TRUE(LogTexts().empty());
  // Only first and firstData are left, with four library breakpoints each: 8 in all.
  EXPECT_EQ(OnTarget(), 2 * kThreads);

  // Once the first is off the target, by disabling, deleting or releasing, the address is free.
  ASSERT_EQ(first->SetState(FALSE, FALSE), S_OK);
  // The first object still exists here but is disabled, so it no longer holds the address.
  ComPtr<IeXdiCodeBreakpoint3> second = AddCodeOrFail(kCodeAddress, cbptHW);
  // Deleting frees the address although second still refers to its object; the third breakpoint
  // can be made at once.
  Server()->DelCodeBreakpoint(second.Get());
  ComPtr<IeXdiCodeBreakpoint3> third = AddCodeOrFail(kCodeAddress, cbptHW);
  third.Reset();
  AddCodeOrFail(kCodeAddress, cbptHW);
  // Data breakpoints follow the same rule: the last release frees the address for the one added
  // next.
  firstData.Reset();
  AddDataOrFail(kDataAddress, 32, daWrite);
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(BreakpointTest, DataBreakpointIsDescribedInBytesForItsAccess) {
  struct Case {
    DATA_ACCESS_TYPE access;
    std::uint32_t libraryType;
  };
  // Read and both map to the same library type, so only the object itself still tells them apart,
  // through the access it reports.
  const Case cases[] = {{daWrite, VESK_BP_DATA_WRITE + VESK_BP_HARDWARE},
                        {daRead, VESK_BP_DATA_READ + VESK_BP_HARDWARE},
                        {daBoth, VESK_BP_DATA_READ + VESK_BP_HARDWARE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    // Taken from the access so that it changes with the case; a fixed value in the report would be
    // noticed.
    const BYTE addressSpace = static_cast<BYTE>(c.access);
    const ComPtr<IeXdiDataBreakpoint3> breakpoint =
        AddDataOrFail(kDataAddress, 32, c.access, addressSpace);
    const DataAttributes a = AttributesOf(breakpoint.Get());
    EXPECT_EQ(a.address, kDataAddress);
    EXPECT_EQ(a.addressMask, ~ADDRESS_TYPE{0});
    // Data and data mask were passed as 0, but the object reports all bits set for both, whatever
    // was given.
    EXPECT_EQ(a.data, 0xFFFFFFFFu);
    EXPECT_EQ(a.dataMask, 0xFFFFFFFFu);
    // The width in bits and the address space, as the debugger gave them.
    EXPECT_EQ(a.accessWidth, 32);
    EXPECT_EQ(a.memoryType, mtVirtual);
    EXPECT_EQ(a.addressSpace, addressSpace);
    EXPECT_EQ(a.access, c.access);
    EXPECT_EQ(a.totalBypassCount, kBypassCount);
    EXPECT_EQ(a.bypassed, 0u);
    EXPECT_EQ(a.enabled, TRUE);

    const std::vector<VESK_Breakpoint> onTarget = LibraryBreakpoints();
    ASSERT_EQ(onTarget.size(), kThreads);
    for (const VESK_Breakpoint& record : onTarget) {
      EXPECT_EQ(record.type, c.libraryType);
      EXPECT_EQ(record.dataAddress, kDataAddress);
      EXPECT_EQ(record.dataSizeCode, 2u);  // 4 bytes
    }
    // The object is still referenced here, so the zero that follows is due to the deletion and not
    // to the release at the end of the round.
    Server()->DelDataBreakpoint(breakpoint.Get());
    EXPECT_EQ(OnTarget(), 0u);
  }
}

TEST_F(BreakpointTest, DataBreakpointOfAWidthTheTargetCannotWatchIsRefused) {
  ComPtr<IeXdiDataBreakpoint3> breakpoint;
  // 24 bits would be 3 bytes. This is answered with E_FAIL, unlike a duplicate, which gives S_OK
  // without an object.
  EXPECT_EQ(AddData(kDataAddress, 24, daWrite, breakpoint), E_FAIL);
  EXPECT_FALSE(breakpoint);
  EXPECT_EQ(OnTarget(), 0u);
}

TEST_F(BreakpointTest, AttributesRefuseEveryMissingOutput) {
  const ComPtr<IeXdiCodeBreakpoint3> code = AddCodeOrFail(kCodeAddress, cbptHW);
  const ComPtr<IeXdiDataBreakpoint3> data = AddDataOrFail(kDataAddress, 8, daRead);
  ClearLog();
  // Each round leaves out one of the seven outputs, so every one of them is shown to be required
  // on its own.
  for (int missing = 0; missing < 7; ++missing) {
    SCOPED_TRACE(missing);
    CodeAttributes a;
    // Gives null for the output whose index is the missing one and the real address for the
    // others.
    const auto given = [&](auto* field, int index) { return index == missing ? nullptr : field; };
    EXPECT_EQ(code->GetAttributes(given(&a.address, 0), given(&a.kind, 1), given(&a.memoryType, 2),
                                  given(&a.execMode, 3), given(&a.totalBypassCount, 4),
                                  given(&a.bypassed, 5), given(&a.enabled, 6)),
              E_POINTER);
  }
  // There are eleven outputs but ten rounds: the access kind is passed in each round and has no
  // index.
  for (int missing = 0; missing < 10; ++missing) {
    SCOPED_TRACE(missing);
    DataAttributes a;
    const auto given = [&](auto* field, int index) { return index == missing ? nullptr : field; };
    EXPECT_EQ(data->GetAttributes(given(&a.address, 0), given(&a.addressMask, 1), given(&a.data, 2),
                                  given(&a.dataMask, 3), given(&a.accessWidth, 4),
                                  given(&a.memoryType, 5), given(&a.addressSpace, 6), &a.access,
                                  given(&a.totalBypassCount, 7), given(&a.bypassed, 8),
                                  given(&a.enabled, 9)),
              E_POINTER);
  }
  // The access kind is the one output the caller may leave out.
  DataAttributes a;
  EXPECT_EQ(data->GetAttributes(&a.address, &a.addressMask, &a.data, &a.dataMask, &a.accessWidth,
                                &a.memoryType, &a.addressSpace, nullptr, &a.totalBypassCount,
                                &a.bypassed, &a.enabled),
            S_OK);
  EXPECT_EQ(a.accessWidth, 8);
  EXPECT_TRUE(LogTexts().empty());
}

TEST_F(BreakpointTest, DisablingWithResetClearsTheBreakpointAndStillReportsItEnabled) {
  const ComPtr<IeXdiCodeBreakpoint3> breakpoint = AddCodeOrFail(kCodeAddress, cbptHW);
  VeskSim_ClearCallLog();
  EXPECT_EQ(breakpoint->SetState(FALSE, TRUE), S_OK);
  EXPECT_EQ(OnTarget(), 0u);
  // One removal per thread, so four calls for one breakpoint.
  EXPECT_EQ(Removals(), kThreads);
  const CodeAttributes a = AttributesOf(breakpoint.Get());
  EXPECT_EQ(a.bypassed, 0u);
  EXPECT_EQ(a.totalBypassCount, kBypassCount);
  // The object says enabled while nothing is on the target, so this attribute cannot be used to
  // find out whether the breakpoint is set.
  EXPECT_EQ(a.enabled, TRUE);

  // Disabling again has nothing to remove; enabling twice sets it once.
  EXPECT_EQ(breakpoint->SetState(FALSE, FALSE), S_OK);
  EXPECT_EQ(Removals(), kThreads);
  EXPECT_EQ(breakpoint->SetState(TRUE, FALSE), S_OK);
  EXPECT_EQ(breakpoint->SetState(TRUE, TRUE), S_OK);
  // The call log was cleared after the breakpoint was first set, so the four creations belong to
  // the first of the two enables; the second made none.
  EXPECT_EQ(Creations(), kThreads);
  EXPECT_EQ(OnTarget(), kThreads);
}

TEST_F(BreakpointTest, FailedEnableLeavesTheBreakpointOffTheTarget) {
  const ComPtr<IeXdiDataBreakpoint3> breakpoint = AddDataOrFail(kDataAddress, 64, daBoth);
  // Takes the breakpoint off while creations still work, so that the enable below really has to
  // create it again.
  EXPECT_EQ(breakpoint->SetState(FALSE, FALSE), S_OK);
  // The rule's id is kept so that the same object can be enabled successfully once the rule is
  // removed.
  const std::uint32_t refusal = VeskSim_FailAlways(VESK_SERVICE_BREAKPOINT, kCreateBreakpoint,
                                                   VESK_E_BREAKPOINT_NO_RESOURCE, "refused");
  EXPECT_EQ(breakpoint->SetState(TRUE, FALSE), E_FAIL);
  EXPECT_EQ(OnTarget(), 0u);
  // Nothing was set, so disabling clears nothing and the target-control layer is not asked to
  // remove an id it never gave.
  TakeHostPrints();
  EXPECT_EQ(breakpoint->SetState(FALSE, FALSE), S_OK);
  EXPECT_TRUE(TakeHostPrints().empty());
  VeskSim_RemoveRule(refusal);
  EXPECT_EQ(breakpoint->SetState(TRUE, FALSE), S_OK);
  // The failed attempt left nothing behind in the object: the same one can be enabled again and is
  // set on all four threads.
  EXPECT_EQ(OnTarget(), kThreads);
}

TEST_F(BreakpointTest, DeletingTwiceRemovesOnceAndLeavesTheDebuggersReference) {
  ComPtr<IeXdiCodeBreakpoint3> code = AddCodeOrFail(kCodeAddress, cbptHW);
  ComPtr<IeXdiDataBreakpoint3> data = AddDataOrFail(kDataAddress, 16, daWrite);
  VeskSim_ClearCallLog();
  EXPECT_EQ(Server()->DelCodeBreakpoint(code.Get()), S_OK);
  EXPECT_EQ(Removals(), kThreads);
  EXPECT_EQ(Server()->DelCodeBreakpoint(code.Get()), S_OK);
  // Still four: the second deletion of the same object sends no further removals.
  EXPECT_EQ(Removals(), kThreads);
  EXPECT_EQ(OnTarget(), kThreads);  // the data breakpoint's

  // A data object given as a code one (and nothing at all) is left alone.
  EXPECT_EQ(Server()->DelCodeBreakpoint(reinterpret_cast<IeXdiCodeBreakpoint3*>(data.Get())), S_OK);
  EXPECT_EQ(Server()->DelCodeBreakpoint(nullptr), S_OK);
  EXPECT_EQ(Server()->DelDataBreakpoint(nullptr), S_OK);
  // The data breakpoint's four are untouched by the three calls above and go only when it is
  // deleted as a data breakpoint.
  EXPECT_EQ(OnTarget(), kThreads);
  EXPECT_EQ(Server()->DelDataBreakpoint(data.Get()), S_OK);
  EXPECT_EQ(OnTarget(), 0u);

  // Still the debugger's: usable, and its own release is the last.
  EXPECT_EQ(AttributesOf(code.Get()).address, kCodeAddress);
  // Detach gives up the pointer without releasing it, which makes the result of the last Release
  // visible. Zero means that the server holds no reference of its own.
  EXPECT_EQ(code.Detach()->Release(), 0u);
  EXPECT_EQ(data.Detach()->Release(), 0u);
}

// A clear the target refuses, at Del or at SetState(FALSE): the breakpoint is kept to be cleared
// at the next chance, never set a second time by its own object, and never makes its address a
// duplicate for the debugger's next breakpoint there.
TEST_F(BreakpointTest, ARefusedClearIsTriedAgainAndLeavesTheAddressUsable) {
  const ComPtr<IeXdiCodeBreakpoint3> deleted = AddCodeOrFail(kCodeAddress, cbptHW);
  const ComPtr<IeXdiDataBreakpoint3> disabled = AddDataOrFail(kDataAddress, 32, daWrite);
  const std::uint32_t refusal = VeskSim_FailAlways(VESK_SERVICE_BREAKPOINT, kRemoveBreakpoint,
                                                   VESK_E_BREAKPOINT_UNKNOWN_ID, "cannot remove");
  // Deleting answers S_OK whatever the target did; disabling tells.
  EXPECT_EQ(Server()->DelCodeBreakpoint(deleted.Get()), S_OK);
  EXPECT_EQ(Removals(), 1u);
  EXPECT_EQ(disabled->SetState(FALSE, FALSE), E_FAIL);
  EXPECT_EQ(OnTarget(), 2 * kThreads);

  // The next breakpoints at both addresses: the refused clears are tried first, and refused
  // again, but the addresses are free for the debugger.
  VeskSim_ClearCallLog();
  const ComPtr<IeXdiCodeBreakpoint3> code = AddCodeOrFail(kCodeAddress, cbptHW);
  const ComPtr<IeXdiDataBreakpoint3> data = AddDataOrFail(kDataAddress, 32, daWrite);
  EXPECT_EQ(Removals(), 2u);
  EXPECT_EQ(OnTarget(), 4 * kThreads);

  // The disabled one enabled again is still there: nothing is set a second time.
  VeskSim_ClearCallLog();
  EXPECT_EQ(disabled->SetState(TRUE, FALSE), S_OK);
  EXPECT_EQ(Creations(), 0u);
  // Wanted again, so no longer cleared by the next try, which a Del makes.
  EXPECT_EQ(Server()->DelDataBreakpoint(data.Get()), S_OK);
  EXPECT_EQ(Removals(), 2u) << "the deleted code breakpoint's clear, then the data one's own";
  EXPECT_EQ(OnTarget(), 4 * kThreads);

  // The target lets go: the next chance clears what the debugger no longer wants.
  VeskSim_RemoveRule(refusal);
  EXPECT_EQ(Server()->DelDataBreakpoint(nullptr), S_OK);
  EXPECT_EQ(OnTarget(), 2 * kThreads) << "the new code breakpoint and the enabled data one";
  EXPECT_EQ(Server()->DelCodeBreakpoint(code.Get()), S_OK);
  EXPECT_EQ(Server()->DelDataBreakpoint(disabled.Get()), S_OK);
  EXPECT_EQ(OnTarget(), 0u);
  // Deleted again: nothing left to clear.
  VeskSim_ClearCallLog();
  EXPECT_EQ(Server()->DelCodeBreakpoint(deleted.Get()), S_OK);
  EXPECT_EQ(Removals(), 0u);
}

// A breakpoint whose clear the target refused at its object's last release is not orphaned: the
// next add at its address, or the next run, clears it once the target lets go.
TEST_F(BreakpointTest, ABreakpointRefusedAtTheLastReleaseIsClearedAtTheNextChance) {
  ComPtr<IeXdiCodeBreakpoint3> code = AddCodeOrFail(kCodeAddress, cbptHW);
  ComPtr<IeXdiDataBreakpoint3> data = AddDataOrFail(kDataAddress, 16, daWrite);
  const std::uint32_t refusal = VeskSim_FailAlways(VESK_SERVICE_BREAKPOINT, kRemoveBreakpoint,
                                                   VESK_E_BREAKPOINT_UNKNOWN_ID, "cannot remove");
  code.Reset();
  data.Reset();
  EXPECT_EQ(OnTarget(), 2 * kThreads);
  EXPECT_TRUE(Logged("Failed to clear breakpoint "));
  VeskSim_RemoveRule(refusal);

  // An add at the address clears the old one first and sets its own.
  code = AddCodeOrFail(kCodeAddress, cbptHW);
  EXPECT_EQ(OnTarget(), 2 * kThreads);
  std::uint32_t codeBreakpoints = 0;
  for (const VESK_Breakpoint& record : LibraryBreakpoints()) {
    codeBreakpoints += record.address.offset == kCodeAddress ? 1 : 0;
  }
  EXPECT_EQ(codeBreakpoints, kThreads);

  // A run clears the data breakpoint before the target goes.
  VeskSim_ClearCallLog();
  ASSERT_EQ(Server()->Run(), S_OK);
  EXPECT_EQ(OnTarget(), kThreads);
  EXPECT_EQ(Removals(), kThreads);
  EXPECT_EQ(LibraryBreakpoints()[0].address.offset, kCodeAddress);
  // Halted again, so that the code breakpoint's release can clear it.
  ASSERT_EQ(Server()->Halt(), S_OK);
  WaitForEvents();
  EXPECT_EQ(AskRunStatus(Server()).status, rsHalted);
  code.Reset();
  EXPECT_EQ(OnTarget(), 0u);
}

// The server's release takes off the target every breakpoint of the session, also those whose
// objects the debugger still holds; those objects set nothing afterwards, and their release
// clears nothing.
TEST_F(BreakpointTest, TheServersReleaseClearsEveryBreakpointOfTheSession) {
  ComPtr<IeXdiCodeBreakpoint3> code = AddCodeOrFail(kCodeAddress, cbptHW);
  ComPtr<IeXdiDataBreakpoint3> data = AddDataOrFail(kDataAddress, 16, daWrite);
  ComPtr<IeXdiCodeBreakpoint3> disabled = AddCodeOrFail(kCodeAddress + 0x10, cbptHW);
  ASSERT_EQ(disabled->SetState(FALSE, FALSE), S_OK);
  // One whose object is gone, left by a refused clear.
  ComPtr<IeXdiCodeBreakpoint3> orphan = AddCodeOrFail(kCodeAddress + 0x20, cbptHW);
  const std::uint32_t refusal = VeskSim_FailAlways(VESK_SERVICE_BREAKPOINT, kRemoveBreakpoint,
                                                   VESK_E_BREAKPOINT_UNKNOWN_ID, "cannot remove");
  orphan.Reset();
  VeskSim_RemoveRule(refusal);
  ASSERT_EQ(OnTarget(), 3 * kThreads);

  VeskSim_ClearCallLog();
  ReleaseServer();
  ExpectClearedAndLeftHalted();
  EXPECT_EQ(code->SetState(TRUE, FALSE), E_FAIL);
  EXPECT_EQ(disabled->SetState(TRUE, FALSE), E_FAIL);
  EXPECT_EQ(data->SetState(FALSE, FALSE), S_OK);
  EXPECT_EQ(data->SetState(TRUE, FALSE), E_FAIL);
  EXPECT_EQ(AttributesOf(code.Get()).address, kCodeAddress);
  EXPECT_EQ(code.Detach()->Release(), 0u);
  EXPECT_EQ(data.Detach()->Release(), 0u);
  EXPECT_EQ(disabled.Detach()->Release(), 0u);
  EXPECT_EQ(OnTarget(), 0u);
}

// A running target, which the back end clears no breakpoint of, is halted for the clears at the
// server's release and then runs on.
TEST_F(BreakpointTest, TheServersReleaseHaltsARunningTargetForTheClearsAndRunsItAgain) {
  ComPtr<IeXdiCodeBreakpoint3> code = AddCodeOrFail(kCodeAddress, cbptHW);
  ComPtr<IeXdiDataBreakpoint3> data = AddDataOrFail(kDataAddress, 16, daWrite);
  RunTarget();
  VeskSim_ClearCallLog();
  ClearLog();

  ReleaseServer();
  EXPECT_EQ(OnTarget(), 0u);
  EXPECT_FALSE(Logged("Failed to clear breakpoint ")) << testing::PrintToString(LogTexts());
  EXPECT_EQ(HaltedThreads(), 0u);
  // One halt, the clears, one run, in that order.
  const std::vector<VeskSim_Call> halts =
      CallsOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain));
  const std::vector<VeskSim_Call> runs =
      CallsOf(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::GoAllInDomain));
  const std::vector<VeskSim_Call> removals = CallsOf(VESK_SERVICE_BREAKPOINT, kRemoveBreakpoint);
  ASSERT_EQ(halts.size(), 1u);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(removals.size(), 2 * kThreads);
  for (const VeskSim_Call& removal : removals) {
    EXPECT_GT(removal.sequence, halts[0].sequence);
    EXPECT_LT(removal.sequence, runs[0].sequence);
  }
  EXPECT_EQ(code->SetState(TRUE, FALSE), E_FAIL);
  EXPECT_EQ(data->SetState(TRUE, FALSE), E_FAIL);
  EXPECT_EQ(OnTarget(), 0u);
}

// A halt the debugger asked just before the release, which the trackers have not seen yet, is not
// taken for a run: the target stays halted.
TEST_F(BreakpointTest, AHaltAskedJustBeforeTheReleaseIsNotUndone) {
  ComPtr<IeXdiCodeBreakpoint3> code = AddCodeOrFail(kCodeAddress, cbptHW);
  RunTarget();
  // The library is slow to tell of the halt: the intake of each of its events asks it something.
  VeskSim_Delay(VESK_SERVICE_DEVICE, SlotOf(&Service_Device::GetNodeType), 50);
  ASSERT_EQ(Server()->Halt(), S_OK);
  VeskSim_ClearCallLog();

  ReleaseServer();
  ExpectClearedAndLeftHalted();
}

// A running target that refuses the halt, or whose halt the trackers never see: the release
// still ends within its bound and says why the breakpoints stay.
TEST_F(BreakpointTest, AReleaseThatCannotHaltTheRunningTargetEndsAndTellsWhy) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* logged;
    std::uint64_t runs;
  };
  const Case cases[] = {
      {"halt refused",
       [] {
         VeskSim_FailAlways(VESK_SERVICE_RUNCONTROL, SlotOf(&Service_RunControl::HaltAllInDomain),
                            VESK_E_INVALID_STATE, "no halt");
       },
       "Failed to halt the running target to take the session's breakpoints off it. Error: ", 0},
      // The target halts, but the library tells nobody; the halt asked is undone by a run.
      {"halt never seen", [] { VeskSim_SetAutoEvents(VESKSIM_AUTO_DEFAULT & ~VESKSIM_AUTO_HALT); },
       "The target did not halt within 1000 ms to take the session's breakpoints off it", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (Object() == nullptr) {
      VeskSim_Reset();
      CreateServerOrFail();
    }
    ComPtr<IeXdiCodeBreakpoint3> code = AddCodeOrFail(kCodeAddress, cbptHW);
    ComPtr<IeXdiDataBreakpoint3> data = AddDataOrFail(kDataAddress, 16, daWrite);
    RunTarget();
    c.arrange();
    VeskSim_ClearCallLog();
    ClearLog();

    {
      HangGuard guard("the release", std::chrono::seconds(30));
      ReleaseServer();
    }
    EXPECT_TRUE(Logged(c.logged)) << testing::PrintToString(LogTexts());
    EXPECT_TRUE(Logged("Failed to clear breakpoint "));
    EXPECT_EQ(OnTarget(), 2 * kThreads);
    EXPECT_EQ(Runs(), c.runs);
    EXPECT_EQ(HaltedThreads(), 0u);
    EXPECT_EQ(code->SetState(TRUE, FALSE), E_FAIL);
    code.Reset();
    data.Reset();
    EXPECT_EQ(OnTarget(), 2 * kThreads) << "the objects' release clears nothing after the session";
  }
}

TEST_F(BreakpointTest, TheLastReleaseTakesABreakpointStillSetOffTheTarget) {
  ComPtr<IeXdiCodeBreakpoint3> code = AddCodeOrFail(kCodeAddress, cbptHW);
  ComPtr<IeXdiDataBreakpoint3> data = AddDataOrFail(kDataAddress, 16, daWrite);
  // Needs another address than the first code breakpoint; at the same one it would be a duplicate
  // and no object would come back.
  ComPtr<IeXdiCodeBreakpoint3> deleted = AddCodeOrFail(kCodeAddress + 0x10, cbptHW);
  // Three breakpoints on four threads each make 12.
  ASSERT_EQ(OnTarget(), 3 * kThreads);
  Server()->DelCodeBreakpoint(deleted.Get());
  // Cleared after the deletion, so from here on the removals counted come from releases alone.
  VeskSim_ClearCallLog();
  // After Del the release has nothing to clear.
  deleted.Reset();
  EXPECT_EQ(Removals(), 0u);

  // A reference besides the debugger's keeps the breakpoint.
  ComPtr<IeXdiCodeBreakpoint3> second = code;
  code.Reset();
  // The code and the data breakpoint are both still set, 8 in all, since second holds the code
  // object.
  EXPECT_EQ(OnTarget(), 2 * kThreads);
  second.Reset();
  EXPECT_EQ(OnTarget(), kThreads);
  data.Reset();
  EXPECT_EQ(OnTarget(), 0u);
  // Four for the code and four for the data breakpoint; the deleted one added nothing.
  EXPECT_EQ(Removals(), 2 * kThreads);
}

// The objects over a gate of the test's own, to see their share of it.
class BreakpointGateShareTest : public ServerSimFixture {};

TEST_F(BreakpointGateShareTest, LastReleaseClearsTheBreakpointAndLetsGoOfTheGate) {
  auto gate = std::make_shared<KoltHelper>();
  kolt_s_con connection{};
  connection.clientName = "breakpoint test";
  connection.arguments = "";
  ASSERT_EQ(gate->ExecuteKolt(&CKOLT::Connect, &connection), KOLT_OK);
  auto list = std::make_shared<ExdiBreakpointList>(gate);

  ComObject<ExdiCodeBreakpoint>* made = nullptr;
  ASSERT_EQ(ComObject<ExdiCodeBreakpoint>::CreateInstance(&made), S_OK);
  ComPtr<IeXdiCodeBreakpoint3> breakpoint(made);
  EXPECT_EQ(made->Init(gate, list, kCodeAddress, cbptHW, 0), S_OK);
  // The test's, the list's and the object's.
  EXPECT_EQ(gate.use_count(), 3);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), kThreads);
  EXPECT_TRUE(list->Contains(KOLT_BP_CODE, kCodeAddress));

  ComPtr<IeXdiCodeBreakpoint> internal;
  ASSERT_EQ(breakpoint->QueryInterface(IID_IeXdiCodeBreakpoint, internal.PutVoid()), S_OK);
  ComPtr<IeXdiDataBreakpoint3> notData;
  EXPECT_EQ(breakpoint->QueryInterface(IID_IeXdiDataBreakpoint3, notData.PutVoid()), E_NOINTERFACE);
  internal.Reset();

  breakpoint.Reset();
  EXPECT_EQ(gate.use_count(), 2);
  EXPECT_EQ(list.use_count(), 1);
  EXPECT_EQ(VeskSim_LiveBreakpoints(VESKSIM_ANY), 0u);
  EXPECT_FALSE(list->Contains(KOLT_BP_CODE, kCodeAddress));
  gate->ExecuteKolt(&CKOLT::DisConnect);
}

}  // namespace
}  // namespace exdi_test
