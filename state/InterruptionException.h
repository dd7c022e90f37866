// Abandons the processing of an event when a newer interrupting event waits behind it.
#pragma once

#include <stdexcept>

namespace KOLTVESK {

class InterruptionException : public std::runtime_error {
 public:
  InterruptionException() : std::runtime_error("Event processing was interrupted") {}
};

}  // namespace KOLTVESK
