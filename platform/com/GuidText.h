#pragma once

#include <objbase.h>

#include <array>
#include <string>

namespace exdivesk::com {

// The registry form of an identifier: upper-case hexadecimal in braces.
inline std::wstring GuidText(const GUID& guid) {
  std::array<wchar_t, 40> text{};
  StringFromGUID2(guid, text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace exdivesk::com
