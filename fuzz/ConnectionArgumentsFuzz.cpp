// Arbitrary connection argument strings: the parser never throws or crashes, and every key it
// keeps is upper case and free of blanks and control characters (a word that starts with "="
// gives the empty key, which names no argument).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vesk/VESKKOLTBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const KOLTVESK::VESKKOLTBase::Arguments parsed = KOLTVESK::VESKKOLTBase::ParseArguments(text);
  for (const auto& [key, value] : parsed) {
    for (char c : key) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte <= ' ' || byte == 0x7F || (byte >= 'a' && byte <= 'z')) std::abort();
    }
    (void)value;
  }
  return 0;
}
