/*
 * Checks that texts given to PrintToHost as literals, strings or streams arrive at the host's
 * print function, and that HostPrintForwarder looks this function up when it prints and keeps it
 * once found. The fake lookups count their calls in file-level variables, which each forwarder
 * test has to reset first.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/HostPrintForwarder.h"
#include "core/PrintToHost.h"
#include "tests/support/HostPrintCapture.h"

namespace {

std::vector<std::string> TakePrinted() {
  return exdivesk::test::TakeHostPrints();
}

}  // namespace

namespace {

TEST(PrintToHostTest, EveryFormReachesTheHostsExport) {
  // Discards texts that earlier tests in the same program may have printed.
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
  // One lookup per Print: a null result is not remembered, and the text is dropped without an
  // error.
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
