/*
 * Collects texts arriving through an exported C function in a mutex-guarded list, which a test
 * empties by taking it.
 */
#include "tests/support/HostPrintCapture.h"

#include <mutex>
#include <utility>

#ifdef _WIN32
#define EXPORTED_FROM_HOST extern "C" __declspec(dllexport)
#else
#define EXPORTED_FROM_HOST extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Guards printedTexts; a leaf lock.
std::mutex printedMutex;
std::vector<std::string> printedTexts;

}  // namespace

// C linkage keeps the name unmangled for lookup by name. The text must not be null, since a
// std::string is built from it.
EXPORTED_FROM_HOST void YORBPrintString(const char* text) {
  std::lock_guard<std::mutex> lock(printedMutex);
  printedTexts.emplace_back(text);
}

namespace exdivesk::test {

std::vector<std::string> TakeHostPrints() {
  std::lock_guard<std::mutex> lock(printedMutex);
  // Taking and emptying happen under one lock, so no text is lost or returned twice.
  return std::exchange(printedTexts, {});
}

}  // namespace exdivesk::test
