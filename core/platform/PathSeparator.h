// The separator between a folder and a file name.
#pragma once

namespace KOLTPlatform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

}  // namespace KOLTPlatform
