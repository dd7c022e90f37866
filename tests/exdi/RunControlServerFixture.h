// The server over the simulated library as the run-control tests drive it: every thread with a
// program counter of its own, GetRunStatus's answers and the helpers that make the target stop,
// and the debugger's callbacks. A test may have the library post halt events only for the
// threads a halt actually stopped, as a real library may.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/com/ComPtr.h"
#include "sim/VeskSimControl.h"
#include "tests/exdi/DebuggerCallbacks.h"
#include "tests/exdi/ServerSimFixture.h"
#include "tests/support/TargetControlSimFixture.h"

namespace exdi_test {

// Values no answer carries, so that an output left unwritten shows.
inline constexpr auto UNWRITTEN_STATUS = static_cast<RUN_STATUS_TYPE>(0x55);
inline constexpr auto UNWRITTEN_REASON = static_cast<HALT_REASON_TYPE>(0x55);
inline constexpr ADDRESS_TYPE UNWRITTEN_ADDRESS = 0x5555555555555555ull;
inline constexpr DWORD UNWRITTEN_NUMBER = 0x55555555;

// Every thread's program counter differs, so that an address names its thread.
inline ADDRESS_TYPE RipOf(uint32_t thread) {
  return VESKSIM_DEFAULT_RIP + 0x1000ull * thread;
}

struct RunStatusAnswer {
  HRESULT result = E_UNEXPECTED;
  RUN_STATUS_TYPE status = UNWRITTEN_STATUS;
  HALT_REASON_TYPE reason = UNWRITTEN_REASON;
  ADDRESS_TYPE address = UNWRITTEN_ADDRESS;
  DWORD exceptionCode = UNWRITTEN_NUMBER;
  DWORD processor = UNWRITTEN_NUMBER;

  // The answer GetRunStatus gives right after a run, a step or a reset.
  bool Emulated() const {
    return result == S_OK && status == rsRunning && reason == hrUnknown && address == 0 &&
           exceptionCode == 0 && processor == 0;
  }
  bool operator==(const RunStatusAnswer&) const = default;
};

inline void PrintTo(const RunStatusAnswer& a, std::ostream* out) {
  *out << "{result 0x" << std::hex << a.result << ", status " << a.status << ", reason " << a.reason
       << ", address 0x" << a.address << ", exception 0x" << a.exceptionCode << ", processor 0x"
       << a.processor << "}";
}

inline const Notification RUNNING_BY_USER = {rsRunning, hrUser, 0, 0, 0};

// Which threads the library posts a halt event for.
enum class HaltEvents {
  ForEveryHaltedThread,   // the simulator's default: also for a thread that was halted already
  OnlyForStoppedThreads,  // only for the threads a halt actually stopped
};

inline std::string HaltEventsName(const testing::TestParamInfo<HaltEvents>& info) {
  return info.param == HaltEvents::ForEveryHaltedThread ? "HaltEventsForEveryHaltedThread"
                                                        : "HaltEventsOnlyForStoppedThreads";
}

class RunControlServerFixture : public ServerSimFixture {
 public:
  // The table of halted statuses arranges its cases through these.
  using ServerSimFixture::Server;
  using ServerSimFixture::WaitForEvents;

 protected:
  // How the library the test runs against posts halt events.
  virtual HaltEvents LibraryHaltEvents() const { return HaltEvents::ForEveryHaltedThread; }

  void SetUp() override {
    ServerSimFixture::SetUp();
    VeskSim_SetHaltEventsOnlyForStoppedThreads(
        LibraryHaltEvents() == HaltEvents::OnlyForStoppedThreads ? 1 : 0);
    for (uint32_t thread = 1; thread <= 4; ++thread) {
      ASSERT_EQ(VeskSim_SetRegister(thread, "rip", RipOf(thread)), 1u);
    }
  }
  void TearDown() override {
    keptBreakpoint.Reset();
    ServerSimFixture::TearDown();
  }

 public:
  RunStatusAnswer PollRunStatus() {
    RunStatusAnswer answer;
    answer.result = Server()->GetRunStatus(&answer.status, &answer.reason, &answer.address,
                                           &answer.exceptionCode, &answer.processor);
    return answer;
  }

  // The first answer after the trackers took every event.
  RunStatusAnswer SettledRunStatus() {
    WaitForEvents();
    return PollRunStatus();
  }

  static void InjectRunControl(uint32_t did, uint32_t type, const char* breakType = nullptr) {
    VESK_RunControlEvent event = {};
    event.did = did;
    event.type = type;
    event.breakType = breakType;
    VeskSim_InjectRunControlEvent(&event, nullptr);
  }

  // A hardware code breakpoint made in the library directly, and its hit on the thread.
  static void HitHardwareBreakpoint(uint32_t thread) {
    Service_Breakpoint* table = nullptr;
    ASSERT_EQ(VESK_GetService(VESK_SERVICE_BREAKPOINT, reinterpret_cast<void**>(&table)), 0u);
    VESK_Breakpoint breakpoint = {};
    breakpoint.size = sizeof(breakpoint);
    breakpoint.deviceId = thread;
    breakpoint.type = VESK_BP_HARDWARE | VESK_BP_CODE;
    breakpoint.one = 1;
    breakpoint.address.size = sizeof(breakpoint.address);
    breakpoint.address.type = VESK_ADDRESS_LINEAR;
    breakpoint.address.offset = RipOf(thread);
    ASSERT_EQ(table->CreateBreakpoint(&breakpoint), 0u);
    ASSERT_EQ(VeskSim_HitBreakpoint(thread, breakpoint.id), 1u);
  }

  // A software code breakpoint through the server at the thread's address, and its hit by that
  // thread.
  exdivesk::com::ComPtr<IeXdiCodeBreakpoint3> AddBreakpointAt(uint32_t thread) {
    exdivesk::com::ComPtr<IeXdiCodeBreakpoint3> breakpoint;
    EXPECT_EQ(Server()->AddCodeBreakpoint(RipOf(thread), cbptSW, mtVirtual, 0, 0, breakpoint.Put()),
              S_OK);
    EXPECT_TRUE(breakpoint);
    return breakpoint;
  }
  static void HitAtItsAddress(uint32_t thread) {
    ASSERT_NE(VeskSim_HitAddress(thread, RipOf(thread)), 0u);
  }

  // A breakpoint a case of the table keeps for the test's span.
  exdivesk::com::ComPtr<IeXdiCodeBreakpoint3> keptBreakpoint;

 protected:
  // The debugger's callbacks outlive the server, which the fixture releases in TearDown.
  RecordingRunChange callback_;
  RecordingRunChange secondCallback_;
  RecordingKeepalive keepalive_;

  size_t CountLogged(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& text : LogTexts()) {
      count += text.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
  }

  // Run-state changes the server worked out (each writes one of these lines).
  size_t ReportedChanges() const {
    return CountLogged("Current thread is ") + CountLogged("Target is running");
  }

  // The debugger's callback and keepalive, so that PerformKeepaliveChecks polls.
  DWORD RegisterCallbackAndKeepalive() {
    DWORD cookie = 0;
    EXPECT_EQ(Server()->StartNotifyingRunChg(&callback_, &cookie), S_OK);
    EXPECT_EQ(Server()->SetKeepaliveInterface(&keepalive_), S_OK);
    return cookie;
  }

  static uint64_t StepCalls() {
    return CountOf(VESK_SERVICE_RUNCONTROL, exdivesk::test::SlotOf(&Service_RunControl::Step));
  }
};

// The same fixture run against both kinds of library.
class RunControlServerBothLibrariesFixture : public RunControlServerFixture,
                                             public testing::WithParamInterface<HaltEvents> {
 protected:
  HaltEvents LibraryHaltEvents() const override { return GetParam(); }
};

}  // namespace exdi_test
