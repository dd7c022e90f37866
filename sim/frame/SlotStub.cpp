/*
 * Logs the call through a CallFrame, whose Begin may decide the result first.
 */
#include "sim/frame/SlotStub.h"

#include "sim/frame/CallFrame.h"

namespace vesksim {

VESK_ERROR NotSupported(uint32_t service, uint32_t slot) {
  CallFrame call(service, slot);
  if (call.Begin()) return call.Result();
  return call.Finish(VESK_E_NOT_SUPPORTED);
}

}  // namespace vesksim
