/*
 * Resolves the print function before checking the text, so even a null text can fill the cache.
 */
#include "core/HostPrintForwarder.h"

void HostPrintForwarder::Print(const char* text) {
  KOLTPlatform::HostPrintFunction print = cached_.load(std::memory_order_acquire);
  if (print == nullptr) {
    print = lookup_();
    if (print == nullptr) return;
    cached_.store(print, std::memory_order_release);
  }
  if (text != nullptr) print(text);
}
