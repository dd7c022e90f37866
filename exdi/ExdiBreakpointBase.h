// What the debugger's code and data breakpoint objects share: the breakpoint's description and
// its place on the target, set and removed through the object's own share of the call gate.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "core/CKOLT.h"
#include "platform/com/ComObject.h"
#include "platform/exdi/ExdiVesk.h"

class ExdiBreakpointList;
class KoltHelper;

// Answered by an initialisation that finds one of the server's breakpoints of the same kind set
// at the address already; the server turns it into S_OK with no object, so the debugger never
// sees it.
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
  ~ExdiBreakpointState();

  // The shares of the server's call gate and breakpoint list the object works with.
  void TakeShares(std::shared_ptr<KoltHelper> gate, std::shared_ptr<ExdiBreakpointList> list);

  // Enables (sets the description as it stands unless it is set already) or disables the
  // breakpoint, first making the bypassed occurrences 0 when asked. E_FAIL when setting or
  // clearing failed, and for enabling once the server's session is over.
  HRESULT ChangeState(BOOL enabled, BOOL resetBypassedOccurences);
  // Clears the breakpoint when it has an id. A clear the target refuses answers E_FAIL and keeps
  // the id: the breakpoint may still be there, so it is not set a second time; the list keeps it
  // to clear it at the next chance, also after this object is gone.
  HRESULT Remove();
  // The breakpoint is off the target.
  void Forget();

  // True when one of the server's breakpoints of the description's kind is set at its address
  // and still wanted; those there whose clear the target refused are tried again first and
  // never count.
  bool IsDuplicate();
  // One attempt to set the description on the target; on success it counts as set. Never once
  // the server's session is over.
  bool SetOnTarget(kolt_s_task* task);
  // The bypass count given at creation; nothing bypassed yet.
  void KeepBypassCount(DWORD totalBypassCount);
  DWORD BypassedOccurences() const { return totalBypassCount_ - bypassBase_; }

  std::shared_ptr<KoltHelper> gate_;
  std::shared_ptr<ExdiBreakpointList> list_;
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

  // The last release takes a breakpoint still set off the target: the target must never stop at
  // a breakpoint nobody holds (one whose clear is refused stays in the server's list, which
  // clears it later). After the server's Del there is nothing left to clear.
  void FinalRelease() noexcept {
    try {
      Remove();
    } catch (...) {
      // The object goes all the same.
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
