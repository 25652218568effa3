// The program's entry: it makes the services, hands them to the window (the
// start-up object) and runs the event loop until the window is gone.
// Command-line arguments are ignored.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <memory>

#include "platform/code_page.h"
#include "platform/database_engine.h"
#include "platform/desktop_win32.h"
#include "platform/file_system.h"
#include "ui/main_window.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  // The engine object lives in this apartment for the whole run.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  int exit_code = 1;
  {
    // What the window and its repairs reach: made here, kept for the whole run.
    platform::Win32MessageBoxes boxes;
    const std::unique_ptr<platform::BusyPointer> pointer = platform::MakeWin32BusyPointer();
    const std::unique_ptr<platform::FileSystem> files = platform::MakeSystemFileSystem();
    const std::unique_ptr<platform::CodePage> code_page = platform::MakeSystemCodePage();
    const std::unique_ptr<platform::EngineFactory> engines = platform::MakeWindowsEngineFactory();

    ui::MainWindow window({boxes, *pointer, *files, *code_page, *engines});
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
