// Forwards user-visible texts to the host's print function, found once and then kept; while the
// host has none, every text looks it up again.
#pragma once

#include <atomic>

#include "core/platform/HostPrint.h"

class HostPrintForwarder {
 public:
  using Lookup = KOLTPlatform::HostPrintFunction (*)();

  explicit HostPrintForwarder(Lookup lookup) : lookup_(lookup) {}

  void Print(const char* text);

 private:
  Lookup lookup_;
  // Written by whichever thread finds the function first; racing lookups store the same value.
  std::atomic<KOLTPlatform::HostPrintFunction> cached_{nullptr};
};
