#ifdef _WIN32

#include <windows.h>

#include "platform/desktop_win32.h"

namespace platform {
namespace {

UINT StyleOf(const MessageBoxRequest& request) {
  UINT style = request.buttons == Buttons::kYesNo ? MB_YESNO : MB_OK;
  style |= request.default_button == DefaultButton::kSecond ? MB_DEFBUTTON2 : MB_DEFBUTTON1;
  switch (request.icon) {
    case Icon::kNone: break;
    case Icon::kInformation: style |= MB_ICONINFORMATION; break;
    case Icon::kError: style |= MB_ICONERROR; break;
  }
  return style;
}

}  // namespace

Pressed Win32MessageBoxes::Show(const MessageBoxRequest& request) {
  switch (::MessageBoxW(owner_, request.text.c_str(), request.title.c_str(), StyleOf(request))) {
    case IDOK: return Pressed::kOk;
    case IDYES: return Pressed::kYes;
    case IDNO: return Pressed::kNo;
    default: return Pressed::kOther;
  }
}

}  // namespace platform

#endif  // _WIN32
