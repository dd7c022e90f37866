// The warning boxes the EXDI log shows the user, recorded instead of shown: nobody answers a box in
// a test. Each is answered Cancel, the answer that must not end the host.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace exdi_test {

struct WarningBox {
  std::string text;
  std::string title;
  UINT type;
};

inline std::vector<WarningBox>& RecordedWarningBoxes() {
  static std::vector<WarningBox> boxes;
  return boxes;
}

inline int WINAPI RecordWarningBoxAnsweringCancel(HWND, LPCSTR text, LPCSTR title, UINT type) {
  RecordedWarningBoxes().push_back({text, title, type});
  return IDCANCEL;
}

// The one box a log file that cannot be opened shows: a warning with OK only, on top.
inline bool IsTheFileTracingWarning(const WarningBox& box) {
  return box.text == "Warning: Not able to init File tracing " && box.title == "EXDI Server" &&
         box.type == (MB_OK | MB_ICONWARNING | MB_TOPMOST);
}

}  // namespace exdi_test
