// The program's entry: the window is the start-up object; the event loop runs
// until it is gone. Command-line arguments are ignored.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "ui/main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  // The engine object lives in this apartment for the whole run.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  int exit_code = 1;
  {
    ui::UtDormivel window;
    if (window.Create(instance)) {
      window.Show(show_command);
      MSG message;
      BOOL got;
      while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
        // Tab, Shift+Tab, Enter and Space as in a dialog.
        if (window.handle() && ::IsDialogMessageW(window.handle(), &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      exit_code = got == 0 ? static_cast<int>(message.wParam) : 1;
    }
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return exit_code;
}
