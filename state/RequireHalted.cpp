/*
 * Turns the tracker list's answer for one thread into an exception or a plain return, ruling out
 * an unknown thread first because the halted flag means nothing for it.
 */
#include "state/RequireHalted.h"

#include "core/KOLTStdException.h"
#include "state/StateManagerList.h"

namespace KOLTVESK {

namespace {

constexpr KoltErrorCode kUnknownThread = 56;
constexpr KoltErrorCode kThreadNotHalted = 36;

}  // namespace

void RequireHalted(const std::shared_ptr<StateManagerList>& stateManagers, std::uint32_t did) {
  bool halted = false;
  // Without a list no thread is known.
  if (!stateManagers || !stateManagers->IsHalted(did, &halted)) {
    throw KOLTStdException(kUnknownThread);
  }
  if (!halted) {
    throw KOLTStdException(kThreadNotHalted);
  }
}

}  // namespace KOLTVESK
