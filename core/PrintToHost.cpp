/*
 * Funnels all overloads into the C-string one, whose function-local static forwarder is built on
 * the first call and shared by later ones.
 */
#include "core/PrintToHost.h"

#include "core/HostPrintForwarder.h"
#include "core/platform/HostPrint.h"

void PrintToHost(const char* text) {
  static HostPrintForwarder forwarder(&KOLTPlatform::LookUpHostPrintFunction);
  forwarder.Print(text);
}

void PrintToHost(const std::string& text) {
  PrintToHost(text.c_str());
}

void PrintToHost(std::stringstream& text) {
  PrintToHost(text.str());
}

void PrintToHost(const std::ostringstream& text) {
  PrintToHost(text.str());
}
