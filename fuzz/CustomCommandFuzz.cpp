// Arbitrary Custom command texts given to a target-control object that is not connected: every
// text is answered with a result or a KOLTStdException (which the call gate turns into its
// text), never a crash, another exception or a sanitizer report.
#include <cstdint>
#include <memory>
#include <string>

#include "core/KOLTStdException.h"
#include "vesk/VESKApiAccessImpl.h"
#include "vesk/VESKKOLTSorvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static KOLTVESK::VESKKOLTSorvane object(std::make_shared<KOLTVESK::VESKApiAccessImpl>(), 1);
  const std::string command(reinterpret_cast<const char*>(data), size);
  try {
    object.Custom(command.c_str());
  } catch (const KOLTStdException&) {
    // A refused command is an answer.
  }
  return 0;
}
