// What the debugger's code and data breakpoint objects share: the breakpoint's description and
// its place on the target, set and removed through the object's own share of the call gate.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "core/CKOLT.h"
#include "platform/com/ComObject.h"
#include "platform/exdi/ExdiVesk.h"

class KoltHelper;

// Answered by an initialisation that finds a breakpoint at the address already; the server turns
// it into S_OK with no object, so the debugger never sees it.
inline constexpr HRESULT EXDI_E_BREAKPOINT_EXISTS = static_cast<HRESULT>(0x80030050);

// Software breakpoints have no fixed limit on the target; hardware ones use the debug registers.
inline constexpr DWORD EXDI_HARDWARE_BREAKPOINTS = 4;
inline constexpr DWORD EXDI_SOFTWARE_BREAKPOINTS = 65535;

// The breakpoint's state and its target operations. Not thread-safe: every caller runs on the
// server's apartment thread, and the target calls are serialised by the call gate.
class ExdiBreakpointState {
 public:
  ExdiBreakpointState() = default;
  ExdiBreakpointState(const ExdiBreakpointState&) = delete;
  ExdiBreakpointState& operator=(const ExdiBreakpointState&) = delete;

 protected:
  // Destroying the object only lets go of the gate: a breakpoint still set stays on the target.
  ~ExdiBreakpointState();

  // Enables (sets the description as it stands unless it is set already) or disables the
  // breakpoint, first making the bypassed occurrences 0 when asked. E_FAIL when setting failed.
  HRESULT ChangeState(BOOL enabled, BOOL resetBypassedOccurences);
  // Clears the breakpoint when it has an id; a refused clear still counts as removed.
  HRESULT Remove();

  // True when the target-control object lists a breakpoint whose address (the given field of its
  // description) has this offset.
  bool IsListedAt(uint64_t address, s_KOLTaddr kolt_s_bpdesc::*addressField);
  // One attempt to set the description on the target; on success it counts as set.
  bool SetOnTarget(kolt_s_task* task);
  // The bypass count given at creation; nothing bypassed yet.
  void KeepBypassCount(DWORD totalBypassCount);
  DWORD BypassedOccurences() const { return totalBypassCount_ - bypassBase_; }

  std::shared_ptr<KoltHelper> gate_;
  // The id the target-control object gave the breakpoint; 0 while it is not on the target.
  uint32_t breakpointId_ = 0;
  kolt_s_bpinfo setResult_{};
  kolt_s_bpdesc description_{};
  uint32_t totalBypassCount_ = 0;
  uint32_t bypassBase_ = 0;
  uint32_t setOnTarget_ = 0;
};

// A breakpoint object serving the debugger's interface Published (GetAttributes, SetState) and
// the server's removal interface Internal (RemoveFromTarget), with one body of SetState and
// RemoveFromTarget for both kinds of breakpoint.
template <class Published, class Internal>
class ExdiBreakpointBase : public exdivesk::com::ComObjectRootSingle,
                           public Published,
                           public Internal,
                           protected ExdiBreakpointState {
 public:
  STDMETHOD(SetState)(BOOL fEnabled, BOOL fResetBypassedOccurences) noexcept override {
    try {
      return ChangeState(fEnabled, fResetBypassedOccurences);
    } catch (...) {
      return exdivesk::com::HResultFromCaughtException();
    }
  }

  STDMETHOD(RemoveFromTarget)() noexcept override {
    try {
      return Remove();
    } catch (...) {
      return exdivesk::com::HResultFromCaughtException();
    }
  }

  // IUnknown is answered by the object wrapper; these resolve the inherited declarations.
  STDMETHOD(QueryInterface)(REFIID iid, void** result) noexcept override = 0;
  STDMETHOD_(ULONG, AddRef)() noexcept override = 0;
  STDMETHOD_(ULONG, Release)() noexcept override = 0;

 protected:
  // The published interface for IUnknown and itself, the removal interface for its own id.
  void* InterfaceFor(REFIID iid, REFIID publishedId, REFIID internalId) noexcept {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, publishedId)) {
      return static_cast<Published*>(this);
    }
    if (IsEqualIID(iid, internalId)) {
      return static_cast<Internal*>(this);
    }
    return nullptr;
  }
};
