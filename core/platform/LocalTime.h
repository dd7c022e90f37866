// Reentrant local time: several threads format timestamps at once.
#pragma once

#include <ctime>

namespace KOLTPlatform {

// Fills result with the local time of when; false when it cannot be determined.
bool ToLocalTime(std::time_t when, std::tm& result);

}  // namespace KOLTPlatform
