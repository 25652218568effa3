// The program's only window: four repair buttons and the exit button.
#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <optional>

#include "maintenance/compact_and_replace.h"
#include "platform/code_page.h"
#include "platform/database_engine.h"
#include "platform/file_system.h"
#include "platform/message_box.h"
#include "settings/setup_record.h"
#include "ui/layout.h"

namespace ui {

class UtDormivel {
 public:
  UtDormivel();
  ~UtDormivel();
  UtDormivel(const UtDormivel&) = delete;
  UtDormivel& operator=(const UtDormivel&) = delete;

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

  void CreateButtons();
  void ApplyDpi(int dpi);
  void SizeAndCentre();

  HWND window_ = nullptr;
  std::array<HWND, kButtons.size()> buttons_{};
  HWND saved_focus_ = nullptr;
  int default_id_ = 0;
  int dpi_ = 96;
  HFONT font_ = nullptr;

  // The window's one piece of state, and what the repairs reach through.
  settings::SetupRecord setup_record_;
  settings::DataDirectory data_directory_;
  std::unique_ptr<platform::FileSystem> files_;
  std::unique_ptr<platform::CodePage> code_page_;
  std::unique_ptr<platform::MessageBoxes> boxes_;
  std::unique_ptr<platform::BusyPointer> pointer_;
  std::unique_ptr<platform::EngineFactory> engines_;
  std::optional<maintenance::Services> services_;
};

}  // namespace ui
