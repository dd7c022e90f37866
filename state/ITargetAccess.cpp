/*
 * Shares ownership of the thread's event queue and refuses a null one, so Queue() can dereference
 * it without checking.
 */
#include "state/ITargetAccess.h"

#include <stdexcept>
#include <utility>

#include "state/EventQueue.h"

namespace KOLTVESK {

ITargetAccess::ITargetAccess(std::shared_ptr<EventQueue> eventQueue)
    : eventQueue_(std::move(eventQueue)) {
  if (!eventQueue_) {
    throw std::invalid_argument("A target access needs its thread's event queue");
  }
}

ITargetAccess::~ITargetAccess() = default;

}  // namespace KOLTVESK
