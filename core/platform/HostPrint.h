// The host program's print function: an export "YORBPrintString" of the process's main module.
#pragma once

namespace KOLTPlatform {

// Takes one NUL-terminated text; whatever the host returns is not used.
using HostPrintFunction = void (*)(const char* text);

// The host's print function, or null when the main module does not export one.
HostPrintFunction LookUpHostPrintFunction();

}  // namespace KOLTPlatform
