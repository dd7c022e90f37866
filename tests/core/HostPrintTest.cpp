#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/HostPrintForwarder.h"
#include "core/PrintToHost.h"
#include "tests/core/HostPrintCapture.h"

#ifdef _WIN32
#define EXPORTED_FROM_HOST extern "C" __declspec(dllexport)
#else
#define EXPORTED_FROM_HOST extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Guards printedTexts; a leaf lock.
std::mutex printedLock;
std::vector<std::string> printedTexts;

std::vector<std::string> TakePrinted() {
  std::lock_guard guard(printedLock);
  return std::exchange(printedTexts, {});
}

}  // namespace

// This test program plays the host: it exports the print function that the layer looks up.
EXPORTED_FROM_HOST void YORBPrintString(const char* text) {
  std::lock_guard guard(printedLock);
  printedTexts.emplace_back(text);
}

std::vector<std::string> TakeTextsPrintedToHost() { return TakePrinted(); }

namespace {

TEST(PrintToHostTest, EveryFormReachesTheHostsExport) {
  TakePrinted();
  PrintToHost("plain text");
  PrintToHost(std::string("a string"));
  std::stringstream stream;
  stream << "stream " << 42;
  PrintToHost(stream);
  std::ostringstream output;
  output << "output " << 7;
  PrintToHost(output);
  EXPECT_EQ(TakePrinted(),
            (std::vector<std::string>{"plain text", "a string", "stream 42", "output 7"}));
}

// Lookups the fake host answers, and the texts its print function got.
int lookups = 0;
std::vector<std::string> forwarded;
void FakePrint(const char* text) {
  forwarded.emplace_back(text);
}
KOLTPlatform::HostPrintFunction HostWithoutExport() {
  ++lookups;
  return nullptr;
}
KOLTPlatform::HostPrintFunction HostWithExport() {
  ++lookups;
  return &FakePrint;
}

TEST(HostPrintForwarderTest, HostWithoutExportIsAskedAgainEveryTime) {
  lookups = 0;
  forwarded.clear();
  HostPrintForwarder forwarder(&HostWithoutExport);
  forwarder.Print("one");
  forwarder.Print("two");
  EXPECT_EQ(lookups, 2);
  EXPECT_TRUE(forwarded.empty());
}

TEST(HostPrintForwarderTest, FoundExportIsLookedUpOnceAndKept) {
  lookups = 0;
  forwarded.clear();
  HostPrintForwarder forwarder(&HostWithExport);
  forwarder.Print("one");
  forwarder.Print("two");
  EXPECT_EQ(lookups, 1);
  EXPECT_EQ(forwarded, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
