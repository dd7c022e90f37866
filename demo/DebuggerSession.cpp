/*
 * Drives one debugger session against the server from creation to release, checking each answer
 * and throwing StepFailed at the first that does not fit. The steps build on each other through
 * members: the context gives the instruction pointer, from which the code bytes and the breakpoint
 * address follow. After commands that change the run state, WaitForHalt picks the new notification
 * out of the callback's list and AwaitSettledTarget lets the server catch up. Both serve incoming
 * calls while they wait, because the callbacks run on this same thread.
 */
#include "demo/DebuggerSession.h"

#include <ole2.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "demo/SessionOutput.h"
#include "platform/com/ApartmentCalls.h"
#include "platform/com/GuidText.h"
#include "platform/com/SafeArrayHolder.h"
#include "platform/com/TaskMemString.h"
#include "sim/VeskSimControl.h"

namespace exdivesk_demo {

namespace {

using exdivesk::com::ComPtr;
using exdivesk::com::SafeArrayHolder;
using exdivesk::com::ServeCallsUntil;
using exdivesk::com::TaskMemString;

// The processor that reaches the breakpoint. The simulator's default target lists its hardware
// threads 1 to 4 in order, so processor n is hardware thread n + 1.
constexpr DWORD kHitProcessor = 2;
constexpr uint32_t kHitThread = kHitProcessor + 1;
// The breakpoint lies this far past the instruction pointer, inside the code shown.
constexpr ADDRESS_TYPE kBreakpointOffset = 8;
constexpr DWORD kCodeBytes = 16;
// How long a notification may take: the server polls the target every 200 ms.
constexpr std::chrono::seconds kNotificationBound{10};
constexpr uint32_t kEventDeliveryBoundMs = 5000;
// Keepalive rounds after which every tracker has taken the events delivered before them.
constexpr int kSettlingRounds = 2;

void Require(HRESULT result, const std::string& call) {
  // Compares with S_OK itself, not with SUCCEEDED, so a success code such as S_FALSE also stops
  // the session.
  if (result != S_OK) {
    throw StepFailed(call + " answered " + HResultText(result));
  }
}

// "rax 0000000000401000  rbx ..." for a row of registers of the given width in hex digits.
std::string RegisterRow(std::initializer_list<std::pair<const char*, uint64_t>> registers,
                        int digits) {
  std::string row;
  for (const auto& [name, value] : registers) {
    if (!row.empty()) {
      row += "  ";
    }
    // Drops the "0x" that Hex puts in front.
    std::string text = Hex(value, digits).substr(2);
    // Names of two letters get a second blank, so that "r8" and "r10" have their values in the
    // same column.
    row += std::string(name) + (std::string(name).size() < 3 ? "  " : " ") + text;
  }
  return row;
}

// The server's DLL as the process loaded it (from the registered path).
std::string LoadedServerPath() {
  // This finds a module that is already loaded and adds no reference, so it has to follow
  // CoCreateInstance and the handle is not freed. A failure gives a placeholder text, as the path
  // is only shown.
  const HMODULE module = GetModuleHandleW(L"ExdiVesk.dll");
  wchar_t path[MAX_PATH] = {};
  if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0) {
    return "(not found among the loaded modules)";
  }
  return Narrowed(path);
}

}  // namespace

void DebuggerSession::Run() {
  Say("simulated", "the target: the simulated VESK library's default target, four hardware");
  Say("", "threads halted in 64-bit mode. No program runs on it: the breakpoint hit below is");
  Say("", "made through the simulator's control interface (a hit halts every thread, as on a");
  Say("", "probe).");
  // The probe halts every thread when one reaches a breakpoint; the simulator does so when told.
  VeskSim_SetHitHaltsOthers(1);
  // The order matters: the callbacks must be registered before the first Run, since the later
  // waits depend on them, and ShowContext must precede ShowCodeBytes and SetBreakpoint. A step
  // that throws skips all that follow, Release included.
  Create();
  ShowTarget();
  ShowProcessors();
  RegisterCallbacks();
  ShowRunStatus();
  ShowContext();
  ShowCodeBytes();
  SetBreakpoint();
  RunToBreakpoint();
  StepOnce();
  RunAndHalt();
  RemoveBreakpoint();
  Release();
}

void DebuggerSession::Create() {
  const std::string classId = Narrowed(exdivesk::com::GuidText(CLSID_ExdiServer).c_str());
  // The in-process context loads the server's DLL into this process, which is where
  // LoadedServerPath looks for it.
  Require(CoCreateInstance(CLSID_ExdiServer, nullptr, CLSCTX_INPROC_SERVER, IID_IeXdiServer3,
                           server_.PutVoid()),
          "CoCreateInstance of class " + classId);
  Say("server", "created by its class " + classId + " through COM (CoCreateInstance)");
  Say("", "in-process server " + LoadedServerPath());
}

void DebuggerSession::ShowTarget() {
  GLOBAL_TARGET_INFO_STRUCT info{};
  Require(server_->GetTargetInfo(&info), "GetTargetInfo");
  // The strings go into holders right after the call, before anything that can throw.
  const TaskMemString name = TaskMemString::Attach(info.szTargetName);
  const TaskMemString probe = TaskMemString::Attach(info.szProbeName);
  Say("target name", "\"" + Narrowed(name.Get()) + "\"");
  Say("probe", "\"" + Narrowed(probe.Get()) + "\"");
}

void DebuggerSession::ShowProcessors() {
  Require(server_->GetNumberOfProcessors(&processors_), "GetNumberOfProcessors");
  Say("processors", std::to_string(processors_));
  // Processors count from 0, so processor 2 exists only when there are at least three.
  if (processors_ <= kHitProcessor) {
    throw StepFailed("the target has no processor " + std::to_string(kHitProcessor) +
                     " to reach the breakpoint");
  }
}

void DebuggerSession::RegisterCallbacks() {
  // The server is given the addresses of two members of this session, which must therefore outlive
  // its use of them; Release checks that it has let go. The cookie identifies the run-change
  // registration when it is ended.
  Require(server_->SetKeepaliveInterface(&keepalive_), "SetKeepaliveInterface");
  Require(server_->StartNotifyingRunChg(&runChange_, &cookie_), "StartNotifyingRunChg");
  Say("callbacks", "keepalive and run-change callback registered");
}

void DebuggerSession::ShowRunStatus() {
  RunChange status{};
  Require(server_->GetRunStatus(&status.status, &status.reason, &status.address,
                                &status.exceptionCode, &status.processor),
          "GetRunStatus");
  Say("run status", RunChangeText(status));
  // The steps that follow read registers and memory of a halted target, and the first Run has to
  // start from a halt.
  if (status.status != rsHalted) {
    throw StepFailed("the target is not halted after the connection");
  }
}

void DebuggerSession::ShowContext() {
  ComPtr<IeXdiX86_64Context3> context;
  Require(server_->QueryInterface(IID_IeXdiX86_64Context3, context.PutVoid()),
          "QueryInterface for IeXdiX86_64Context3");
  CONTEXT_X86_64 c{};
  // The flags choose the register groups to fetch. The structure starts zeroed, so groups not
  // named here are not requested.
  c.RegGroupSelection.fIntegerRegs = TRUE;
  c.RegGroupSelection.fSegmentRegs = TRUE;
  c.RegGroupSelection.fControlRegs = TRUE;
  c.RegGroupSelection.fSystemRegisters = TRUE;
  Require(context->GetContext(0, &c), "GetContext of processor 0");
  Say("context", "processor 0, x64: integer, segment, control and system registers");
  Say("", RegisterRow({{"rax", c.Rax}, {"rbx", c.Rbx}, {"rcx", c.Rcx}, {"rdx", c.Rdx}}, 16));
  Say("", RegisterRow({{"rsi", c.Rsi}, {"rdi", c.Rdi}, {"r8", c.R8}, {"r9", c.R9}}, 16));
  Say("", RegisterRow({{"r10", c.R10}, {"r11", c.R11}, {"r12", c.R12}, {"r13", c.R13}}, 16));
  Say("", RegisterRow({{"r14", c.R14}, {"r15", c.R15}}, 16));
  Say("", RegisterRow({{"rip", static_cast<uint64_t>(c.Rip)},
                       {"rsp", c.Rsp},
                       {"rbp", c.Rbp},
                       {"efl", c.EFlags}},
                      16));
  // Segment selectors are 16 bits wide, hence four digits.
  Say("", RegisterRow({{"cs", c.SegCs},
                       {"ss", c.SegSs},
                       {"ds", c.SegDs},
                       {"es", c.SegEs},
                       {"fs", c.SegFs},
                       {"gs", c.SegGs}},
                      4));
  Say("", RegisterRow({{"cr0", c.RegCr0}, {"cr2", c.RegCr2}, {"cr3", c.RegCr3}, {"cr4", c.RegCr4}},
                      16));
  // Taken from processor 0, although processor 2 will reach the breakpoint: RunToBreakpoint moves
  // that processor's thread to the address itself.
  instructionPointer_ = c.Rip;
}

void DebuggerSession::ShowCodeBytes() {
  SafeArrayHolder bytes;
  Require(server_->ReadVirtualMemory(instructionPointer_, kCodeBytes, bytes.Put()),
          "ReadVirtualMemory at " + Hex(static_cast<uint64_t>(instructionPointer_)));
  const ULONG count = exdivesk::com::SafeArrayElementCount(bytes.Get());
  // Checked before the dump, which reads the array's raw data for count bytes.
  if (count != kCodeBytes) {
    throw StepFailed("ReadVirtualMemory gave " + std::to_string(count) + " bytes of " +
                     std::to_string(kCodeBytes));
  }
  Say("memory", std::to_string(count) + " bytes at the instruction pointer");
  for (const std::string& line :
       HexDump(static_cast<uint64_t>(instructionPointer_),
               static_cast<const unsigned char*>(bytes.Get()->pvData), count)) {
    Say("", line);
  }
}

void DebuggerSession::SetBreakpoint() {
  // With the instruction pointer at 0x401000 this is 0x401008, the ninth of the 16 bytes shown.
  breakpointAddress_ = instructionPointer_ + kBreakpointOffset;
  const std::string where = Hex(static_cast<uint64_t>(breakpointAddress_));
  Require(
      server_->AddCodeBreakpoint(breakpointAddress_, cbptSW, mtVirtual, 0, 0, breakpoint_.Put()),
      "AddCodeBreakpoint at " + where);
  // RemoveBreakpoint hands this object back to name the breakpoint, so success without an object
  // is not enough.
  if (!breakpoint_) {
    throw StepFailed("AddCodeBreakpoint at " + where + " gave no breakpoint object");
  }
  Say("breakpoint", "software code breakpoint set at " + where);
}

void DebuggerSession::RunToBreakpoint() {
  // Taken before the run: notifications up to here belong to earlier steps, and WaitForHalt must
  // not take one of their halts for this hit.
  const size_t from = runChange_.Received().size();
  Say("run", "the debugger lets the target run");
  Require(server_->Run(), "Run");
  // The events of the run must be dealt with before the hit is made, or the server could still be
  // handling the start when the halt arrives.
  AwaitSettledTarget("Run");
  const std::string where = Hex(static_cast<uint64_t>(breakpointAddress_));
  // No program runs on the simulated threads: the simulator is told that the thread reached the
  // breakpoint, and reports the hit as the probe would.
  Say("simulated", "hardware thread " + std::to_string(kHitThread) + " (processor " +
                       std::to_string(kHitProcessor) + ") reaches " + where +
                       ", told so through the simulator's control interface");
  // The instruction pointer is moved before the hit is raised, so the thread already stands at the
  // address that the notification is checked against below.
  if (VeskSim_SetRegister(kHitThread, "rip", static_cast<uint64_t>(breakpointAddress_)) != 1) {
    throw StepFailed("the simulator did not move hardware thread " + std::to_string(kHitThread) +
                     " to " + where);
  }
  if (VeskSim_HitAddress(kHitThread, static_cast<uint64_t>(breakpointAddress_)) == 0) {
    throw StepFailed("the simulated library holds no breakpoint at " + where);
  }
  const RunChange hit = WaitForHalt(from, "the breakpoint hit");
  AwaitSettledTarget("the breakpoint hit");
  // Reason, address and processor must all match; a halt for another reason, or on another thread,
  // is not accepted as the hit.
  if (hit.reason != hrBp || hit.address != breakpointAddress_ || hit.processor != kHitProcessor) {
    throw StepFailed("the hit was reported as " + RunChangeText(hit));
  }
  Say("hit", "reported through the run-change callback");
}

void DebuggerSession::StepOnce() {
  const size_t from = runChange_.Received().size();
  Say("step", "one instruction on processor " + std::to_string(kHitProcessor));
  // Steps the processor that hit the breakpoint. Afterwards the reason and the processor are
  // compared, while the new address is only shown.
  Require(server_->DoSingleStep(kHitProcessor),
          "DoSingleStep of processor " + std::to_string(kHitProcessor));
  const RunChange step = WaitForHalt(from, "the single step");
  AwaitSettledTarget("the single step");
  if (step.reason != hrStep || step.processor != kHitProcessor) {
    throw StepFailed("the step was reported as " + RunChangeText(step));
  }
}

void DebuggerSession::RunAndHalt() {
  Say("run", "the debugger lets the target run");
  Require(server_->Run(), "Run");
  AwaitSettledTarget("Run");
  // Counted after the run has settled, unlike in RunToBreakpoint, so only a halt reported from
  // here on can answer the Halt below.
  const size_t from = runChange_.Received().size();
  Say("halt", "the debugger breaks in");
  Require(server_->Halt(), "Halt");
  const RunChange halt = WaitForHalt(from, "the halt");
  if (halt.reason != hrUser) {
    throw StepFailed("the halt was reported as " + RunChangeText(halt));
  }
}

void DebuggerSession::RemoveBreakpoint() {
  // The server needs the object to find the breakpoint, so the session's reference is dropped only
  // after the call, and before the server itself is released.
  Require(server_->DelCodeBreakpoint(breakpoint_.Get()), "DelCodeBreakpoint");
  breakpoint_.Reset();
  Say("breakpoint", "removed from " + Hex(static_cast<uint64_t>(breakpointAddress_)));
}

void DebuggerSession::Release() {
  // Ends the notifications while the server can still be called. The keepalive has no such call
  // here; the server gives it up when it is released.
  Require(server_->StopNotifyingRunChg(cookie_), "StopNotifyingRunChg");
  // The context interface was local to ShowContext and the breakpoint object is already reset, so
  // no interface pointer obtained in those steps still holds the server.
  server_.Reset();
  // Only the debugger's own reference is left on each of its objects.
  if (runChange_.references != 1 || keepalive_.references != 1) {
    throw StepFailed("the released server still holds the debugger's callbacks");
  }
  if (VeskSim_IsConnected() != 0) {
    throw StepFailed("the released server left the library connected");
  }
  Say("release",
      "the server is released: it let go of the callbacks and disconnected the "
      "library");
}

void DebuggerSession::AwaitSettledTarget(const std::string& step) {
  // The simulated library delivers its events on threads of its own, and each tracker takes them
  // on its own thread: once they are delivered, a keepalive round's status read waits until the
  // trackers have taken them. A debugger's next command then finds the target where it stands.
  if (VeskSim_WaitForEventQuiescence(kEventDeliveryBoundMs) != 1) {
    throw StepFailed("the simulated library did not deliver its events after " + step);
  }
  // Counted after the events are delivered. With 7 checks so far the wait ends at the ninth: the
  // eighth may belong to a round already under way, but the stretch from the eighth to the ninth
  // lies wholly after delivery.
  const int checks = keepalive_.checks.load();
  if (!ServeCallsUntil([&] { return keepalive_.checks.load() >= checks + kSettlingRounds; },
                       kNotificationBound)) {
    throw StepFailed("no keepalive check of the server after " + step + " within " +
                     std::to_string(kNotificationBound.count()) + " s");
  }
}

RunChange DebuggerSession::WaitForHalt(size_t from, const std::string& step) {
  // A reference, not a copy: the list grows while the wait serves calls.
  const std::vector<RunChange>& received = runChange_.Received();
  const auto halted = [&]() -> const RunChange* {
    // Starts at the caller's count and passes over entries that are not halts. With from at 3, a
    // "running" entry at index 3 is skipped and a halt at index 4 is returned.
    for (size_t i = from; i < received.size(); ++i) {
      if (received[i].status == rsHalted) {
        return &received[i];
      }
    }
    return nullptr;
  };
  if (!ServeCallsUntil([&] { return halted() != nullptr; }, kNotificationBound)) {
    throw StepFailed("no halted notification for " + step + " within " +
                     std::to_string(kNotificationBound.count()) + " s");
  }
  // Searched again rather than keeping a pointer from the wait, since a push_back may move the
  // entries. The caller gets a copy, which later notifications cannot disturb.
  return *halted();
}

}  // namespace exdivesk_demo
