/*
 * Wraps localtime_s and localtime_r, whose argument order and success values differ.
 */
#include "core/platform/LocalTime.h"

namespace KOLTPlatform {

bool ToLocalTime(std::time_t when, std::tm& result) {
#ifdef _WIN32
  return localtime_s(&result, &when) == 0;
#else
  return localtime_r(&when, &result) != nullptr;
#endif
}

}  // namespace KOLTPlatform
