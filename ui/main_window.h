// The program's only window: four repair buttons and the exit button.
#pragma once

#include <windows.h>

#include <array>

#include "maintenance/compact_and_replace.h"
#include "platform/code_page.h"
#include "platform/database_engine.h"
#include "platform/desktop_win32.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "settings/setup_record.h"
#include "ui/layout.h"

namespace ui {

// What the window reaches outside itself. The program's entry makes these
// before the window and keeps them until the window is gone.
struct WindowServices {
  platform::Win32MessageBoxes& boxes;  // the window makes itself their owner
  platform::BusyPointer& pointer;
  platform::FileSystem& files;
  const platform::CodePage& code_page;
  platform::EngineFactory& engines;
};

class MainWindow {
 public:
  explicit MainWindow(const WindowServices& services);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, which reads the setup record before it is shown.
  // False when that failed: the operator has been told and the program ends.
  bool Create(HINSTANCE instance);
  void Show(int show_command);
  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  bool OnCreate();
  void OnCommand(int id, int code, HWND control);
  void OnActivate(bool active);
  void OnDpiChanged(int dpi, const RECT& suggested);
  void OnButtonFocus(HWND button);
  void OnNcDestroy();

  void CreateButtons();
  void ApplyDpi(int dpi);
  void SizeAndCentre();

  HWND window_ = nullptr;
  std::array<HWND, kButtons.size()> buttons_{};
  HWND saved_focus_ = nullptr;
  int default_id_ = 0;
  int dpi_ = 96;
  HFONT font_ = nullptr;

  platform::Win32MessageBoxes& boxes_;
  const platform::CodePage& code_page_;
  // The window's one piece of state, and what its repairs reach through,
  // the program-wide engine object included.
  settings::SetupRecord setup_record_;
  settings::DataDirectory data_directory_;
  maintenance::Services repairs_;
};

}  // namespace ui
