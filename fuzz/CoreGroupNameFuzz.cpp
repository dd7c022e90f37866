// Arbitrary core-group names: an unknown name reads as unknown and never throws, and the answer
// does not depend on letter case.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/EnumNameTables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string name(reinterpret_cast<const char*>(data), size);
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const CoreGroup group = getCoreGroup(name);
  if (getCoreGroup(upper) != group || getCoreGroup(lower) != group) std::abort();
  return 0;
}
