#include "ui/main_window.h"

#include <commctrl.h>

#include <string>

#include "platform/desktop_win32.h"
#include "ui/resource.h"

namespace ui {
namespace {

constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExStyle = 0;
constexpr std::wstring_view kStartupFailureTitle = L"UtDormivel";

// Calls that Windows 7 lacks, looked up once; null where absent.
struct NewerApis {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);

  GetDpiForWindowFn get_dpi_for_window = nullptr;
  AdjustWindowRectExForDpiFn adjust_window_rect_ex_for_dpi = nullptr;
  SystemParametersInfoForDpiFn system_parameters_info_for_dpi = nullptr;

  NewerApis() {
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (!user32) return;
    Load(user32, "GetDpiForWindow", get_dpi_for_window);
    Load(user32, "AdjustWindowRectExForDpi", adjust_window_rect_ex_for_dpi);
    Load(user32, "SystemParametersInfoForDpi", system_parameters_info_for_dpi);
  }

  template <typename Fn>
  static void Load(HMODULE module, const char* name, Fn& fn) {
    // The cast through void(*)() keeps -Wcast-function-type quiet.
    fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
  }
};

const NewerApis& Apis() {
  static const NewerApis apis;
  return apis;
}

int SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

int DpiOf(HWND window) {
  if (Apis().get_dpi_for_window) {
    const UINT dpi = Apis().get_dpi_for_window(window);
    if (dpi) return static_cast<int>(dpi);
  }
  return SystemDpi();
}

// The system's message font at `dpi`.
HFONT CreateMessageFont(int dpi) {
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof(metrics);
  bool have = false;
  if (Apis().system_parameters_info_for_dpi) {
    have = Apis().system_parameters_info_for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics,
                                                 0, static_cast<UINT>(dpi)) != 0;
  }
  if (!have) {
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
      return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    }
    metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, dpi, SystemDpi());
  }
  return ::CreateFontIndirectW(&metrics.lfMessageFont);
}

}  // namespace

MainWindow::MainWindow(const WindowServices& services)
    : boxes_(services.boxes),
      code_page_(services.code_page),
      repairs_{services.boxes, services.pointer, services.files, services.engines, nullptr} {}

MainWindow::~MainWindow() {
  if (font_ && font_ != ::GetStockObject(DEFAULT_GUI_FONT)) ::DeleteObject(font_);
}

bool MainWindow::Create(HINSTANCE instance) {
  WNDCLASSEXW window_class = {};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = instance;
  window_class.hIcon = static_cast<HICON>(::LoadImageW(
      instance, MAKEINTRESOURCEW(IDI_UTDORMIVEL), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  window_class.hIconSm = static_cast<HICON>(
      ::LoadImageW(instance, MAKEINTRESOURCEW(IDI_UTDORMIVEL), IMAGE_ICON,
                   ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClass.data();
  if (!::RegisterClassExW(&window_class)) return false;

  // Sized and placed for its display once it exists; hidden until then.
  return ::CreateWindowExW(kWindowExStyle, kWindowClass.data(), kWindowTitle.data(), kWindowStyle,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr,
                           nullptr, instance, this) != nullptr;
}

void MainWindow::Show(int show_command) {
  ::ShowWindow(window_, show_command);
  ::UpdateWindow(window_);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(window, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: return OnCreate() ? 0 : -1;
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam), reinterpret_cast<HWND>(lparam));
      return 0;
    case DM_GETDEFID: return default_id_ ? MAKELRESULT(default_id_, DC_HASDEFID) : 0;
    case WM_ACTIVATE: OnActivate(LOWORD(wparam) != WA_INACTIVE); return 0;
    case WM_DPICHANGED:
      OnDpiChanged(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_DESTROY: ::PostQuitMessage(0); return 0;
    case WM_NCDESTROY: {
      HWND window = window_;
      OnNcDestroy();
      return ::DefWindowProcW(window, message, wparam, lparam);
    }
    default: return ::DefWindowProcW(window_, message, wparam, lparam);
  }
}

// The load: the data directory is read before the window is first shown.
bool MainWindow::OnCreate() {
  const settings::ReadResult read =
      settings::ReadDataDirectory(repairs_.files, code_page_, setup_record_);
  if (!read.directory) {
    // Told with no owner: this window is never shown.
    boxes_.Show({read.error.description, std::wstring(kStartupFailureTitle), platform::Buttons::kOk,
                 platform::DefaultButton::kFirst, platform::Icon::kError});
    return false;
  }
  data_directory_ = *read.directory;
  // The repair's boxes are modal to this window.
  boxes_.SetOwner(window_);

  // The class's icons, also as the window's own, where others ask for them.
  ::SendMessageW(window_, WM_SETICON, ICON_BIG,
                 static_cast<LPARAM>(::GetClassLongPtrW(window_, GCLP_HICON)));
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL,
                 static_cast<LPARAM>(::GetClassLongPtrW(window_, GCLP_HICONSM)));
  CreateButtons();
  ApplyDpi(DpiOf(window_));
  SizeAndCentre();
  return true;
}

// Created in tab order, so the order of the window's children is the tab order.
void MainWindow::CreateButtons() {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(window_, GWLP_HINSTANCE));
  for (size_t i = 0; i < kButtons.size(); ++i) {
    const ButtonSpec& spec = kButtons[i];
    const std::wstring caption = ButtonCaption(spec);
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_MULTILINE | BS_CENTER | BS_VCENTER |
                        BS_NOTIFY | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    buttons_[i] = ::CreateWindowExW(0, WC_BUTTONW, caption.c_str(), style, 0, 0, 0, 0, window_,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.control_id)),
                                    instance, nullptr);
  }
  default_id_ = kButtons[0].control_id;
  saved_focus_ = buttons_[0];  // "Esci" has the focus when the window first shows
}

void MainWindow::ApplyDpi(int dpi) {
  dpi_ = dpi;
  HFONT old_font = font_;
  font_ = CreateMessageFont(dpi);
  for (size_t i = 0; i < kButtons.size(); ++i) {
    const PixelRect r = ToPixels(kButtons[i].rect, dpi);
    ::SetWindowPos(buttons_[i], nullptr, r.left, r.top, r.width, r.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(buttons_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
  if (old_font && old_font != ::GetStockObject(DEFAULT_GUI_FONT)) ::DeleteObject(old_font);
}

// The client area is 6480 x 6075 twips; the window sits in the middle of the
// work area of its display.
void MainWindow::SizeAndCentre() {
  RECT frame = {0, 0, TwipsToPixels(kClientWidthTwips, dpi_),
                TwipsToPixels(kClientHeightTwips, dpi_)};
  if (!Apis().adjust_window_rect_ex_for_dpi ||
      !Apis().adjust_window_rect_ex_for_dpi(&frame, kWindowStyle, FALSE, kWindowExStyle,
                                            static_cast<UINT>(dpi_))) {
    ::AdjustWindowRectEx(&frame, kWindowStyle, FALSE, kWindowExStyle);
  }
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  MONITORINFO monitor = {};
  monitor.cbSize = sizeof(monitor);
  RECT work = {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  if (::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor))
    work = monitor.rcWork;
  const int left = work.left + ((work.right - work.left) - width) / 2;
  const int top = work.top + ((work.bottom - work.top) - height) / 2;
  ::SetWindowPos(window_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::OnCommand(int id, int code, HWND control) {
  // Esc arrives as IDCANCEL and does nothing; no button carries that id.
  if (!control) return;
  if (code == BN_SETFOCUS) {
    OnButtonFocus(control);
    return;
  }
  if (code != BN_CLICKED) return;
  for (const ButtonSpec& spec : kButtons) {
    if (spec.control_id != id) continue;
    if (spec.repair_row == kNoRow) {
      // "Esci": the program ends at once.
      ::DestroyWindow(window_);
      return;
    }
    maintenance::CompactAndReplace(
        maintenance::kRepairTargets[static_cast<size_t>(spec.repair_row)], data_directory_,
        repairs_);
    return;
  }
}

// As in a dialog, the focused push button is the default one, so Enter
// presses the button that has the focus.
void MainWindow::OnButtonFocus(HWND button) {
  for (size_t i = 0; i < kButtons.size(); ++i) {
    const bool is_default = buttons_[i] == button;
    if (is_default) default_id_ = kButtons[i].control_id;
    ::SendMessageW(buttons_[i], BM_SETSTYLE, is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
}

// The focus leaves with the activation and comes back to the same button.
void MainWindow::OnActivate(bool active) {
  if (!active) {
    HWND focus = ::GetFocus();
    if (focus && ::IsChild(window_, focus)) saved_focus_ = focus;
    return;
  }
  if (saved_focus_ && ::IsWindow(saved_focus_)) ::SetFocus(saved_focus_);
}

void MainWindow::OnDpiChanged(int dpi, const RECT& suggested) {
  ApplyDpi(dpi);
  ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window is gone: nothing may name it as an owner or reach this object
// through it any more.
void MainWindow::OnNcDestroy() {
  boxes_.SetOwner(nullptr);
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  window_ = nullptr;
}

}  // namespace ui
