// Drives the running program from outside, as an operator would: finds its
// window and message boxes, reports what they show as key=value lines, and
// presses buttons and keys with real input. One command per run:
//
//   window [ms]            the main window: title, client size, buttons, tab order, focus
//   box [ms]               the message box on screen: title, text, buttons, default, icon, owner
//   nobox [ms]             succeeds once no message box is on screen
//   key NAME               enter, space, esc, tab, shifttab, to the foreground window
//   click ID               mouse click on the main window's control with that id
//   boxclick NAME          mouse click on the message box button Yes, No or OK
//   closebox               mouse click on the main window's close box
//   cursor window|box      the pointer the program shows over that window (a handle)
//   gone [ms]              succeeds once the main window and any box are gone
//   version PATH           the executable's version record and icon
//
// Exit code 0 on success, 1 when what was asked for is not there in time.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kMainClass[] = L"UtDormivel";
constexpr wchar_t kBoxClass[] = L"#32770";
constexpr int kBoxTextId = 0xFFFF;
constexpr int kBoxIconIds[] = {0x0440, 20};  // Wine's and Windows' icon control

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// Texts go out as they are, except that line breaks become \n.
std::string Escaped(const std::wstring& text) {
  std::string out;
  for (char c : Utf8(text)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

void Put(const char* key, const std::string& value) { std::printf("%s=%s\n", key, value.c_str()); }

std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = {};
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                             SMTO_ABORTIFHUNG, 2000, &length)) {
    return {};
  }
  return std::wstring(buffer, static_cast<size_t>(length));
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

HWND FindMain() { return ::FindWindowW(kMainClass, nullptr); }

struct BoxSearch {
  HWND found = nullptr;
};

BOOL CALLBACK FindBoxProc(HWND window, LPARAM lparam) {
  if (ClassOf(window) == kBoxClass && ::IsWindowVisible(window)) {
    reinterpret_cast<BoxSearch*>(lparam)->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND FindBox() {
  BoxSearch search;
  ::EnumWindows(FindBoxProc, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

template <typename Find>
HWND WaitFor(Find find, int ms) {
  for (int waited = 0;; waited += 50) {
    if (HWND window = find()) {
      ::Sleep(300);  // let it finish drawing and take the focus
      return window;
    }
    if (waited >= ms) return nullptr;
    ::Sleep(50);
  }
}

RECT ClientRectIn(HWND control, HWND parent) {
  RECT r;
  ::GetWindowRect(control, &r);
  ::MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string RectText(const RECT& r) {
  char text[80];
  std::snprintf(text, sizeof text, "%ld,%ld,%ld,%ld", r.left, r.top, r.right - r.left,
                r.bottom - r.top);
  return text;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

bool IsDefaultButton(HWND button) {
  return (::GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

// The window's icon as the title bar shows it: the drum's cyan and the
// arrows' yellow at its left end. (Wine answers WM_GETICON from another
// process with nothing.)
bool TitleBarShowsOurIcon(HWND main) {
  RECT frame;
  RECT client;
  ::GetWindowRect(main, &frame);
  ::GetClientRect(main, &client);
  ::MapWindowPoints(main, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
  HDC screen = ::GetDC(nullptr);
  bool cyan = false;
  bool yellow = false;
  for (int y = frame.top; y < client.top; ++y) {
    for (int x = frame.left; x < frame.left + 40; ++x) {
      const COLORREF c = ::GetPixel(screen, x, y);
      cyan = cyan || c == RGB(0, 255, 255);
      yellow = yellow || c == RGB(255, 255, 0);
    }
  }
  ::ReleaseDC(nullptr, screen);
  return cyan && yellow;
}

int CommandWindow(int ms) {
  HWND main = WaitFor(FindMain, ms);
  if (!main) {
    std::puts("error=no main window");
    return 1;
  }
  Put("title", Escaped(TextOf(main)));
  HDC screen = ::GetDC(nullptr);
  Put("dpi", std::to_string(::GetDeviceCaps(screen, LOGPIXELSY)));
  ::ReleaseDC(nullptr, screen);
  RECT client;
  ::GetClientRect(main, &client);
  Put("client", std::to_string(client.right) + "x" + std::to_string(client.bottom));
  RECT frame;
  ::GetWindowRect(main, &frame);
  Put("frame", RectText(frame));
  Put("visible", ::IsWindowVisible(main) ? "1" : "0");
  Put("icon", TitleBarShowsOurIcon(main) ? "1" : "0");
  std::string order;
  for (HWND child = ::GetWindow(main, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    const int id = ::GetDlgCtrlID(child);
    const LONG style = ::GetWindowLongW(child, GWL_STYLE);
    const std::string key = "button" + std::to_string(id);
    Put((key + ".class").c_str(), Escaped(ClassOf(child)));
    Put((key + ".rect").c_str(), RectText(ClientRectIn(child, main)));
    Put((key + ".text").c_str(), Escaped(TextOf(child)));
    Put((key + ".multiline").c_str(), (style & BS_MULTILINE) ? "1" : "0");
    Put((key + ".centre").c_str(), (style & BS_CENTER) == BS_CENTER ? "1" : "0");
    order += (order.empty() ? "" : " ") + std::to_string(id);
  }
  Put("children", order);
  // The order Tab walks, from the first tab stop round to it again.
  std::string tab;
  HWND first = ::GetNextDlgTabItem(main, nullptr, FALSE);
  HWND item = first;
  for (int i = 0; item && i < 16; ++i) {
    tab += (tab.empty() ? "" : " ") + std::to_string(::GetDlgCtrlID(item));
    item = ::GetNextDlgTabItem(main, item, FALSE);
    if (item == first) break;
  }
  Put("tab", tab);
  HWND focus = FocusOf(main);
  Put("focus", focus ? std::to_string(::GetDlgCtrlID(focus)) : "none");
  std::string defaults;
  for (HWND child = ::GetWindow(main, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (IsDefaultButton(child))
      defaults += (defaults.empty() ? "" : " ") + std::to_string(::GetDlgCtrlID(child));
  }
  Put("default", defaults.empty() ? "none" : defaults);
  Put("enabled", ::IsWindowEnabled(main) ? "1" : "0");
  return 0;
}

std::string ButtonName(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "id" + std::to_string(id);
  }
}

// Which system icon the box shows: its pixels are compared with each system
// icon drawn on the same background.
std::string IconOf(HWND box) {
  HWND icon = nullptr;
  for (int id : kBoxIconIds) {
    HWND candidate = ::GetDlgItem(box, id);
    if (candidate && ::IsWindowVisible(candidate)) icon = candidate;
  }
  if (!icon) return "none";
  RECT r;
  ::GetWindowRect(icon, &r);
  const int size = ::GetSystemMetrics(SM_CXICON);
  if (r.right - r.left < size || r.bottom - r.top < size) return "none";
  HDC screen = ::GetDC(nullptr);
  HDC shown = ::CreateCompatibleDC(screen);
  HDC drawn = ::CreateCompatibleDC(screen);
  HBITMAP shown_bitmap = ::CreateCompatibleBitmap(screen, size, size);
  HBITMAP drawn_bitmap = ::CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old_shown = ::SelectObject(shown, shown_bitmap);
  HGDIOBJ old_drawn = ::SelectObject(drawn, drawn_bitmap);
  ::BitBlt(shown, 0, 0, size, size, screen, r.left, r.top, SRCCOPY);
  const COLORREF background = ::GetPixel(shown, 0, 0);
  struct Known {
    const wchar_t* id;
    const char* name;
  };
  const Known known[] = {{IDI_INFORMATION, "information"},
                         {IDI_ERROR, "error"},
                         {IDI_WARNING, "warning"},
                         {IDI_QUESTION, "question"}};
  std::string best = "unknown";
  int best_mismatch = size * size;
  for (const Known& k : known) {
    HBRUSH brush = ::CreateSolidBrush(background);
    RECT all = {0, 0, size, size};
    ::FillRect(drawn, &all, brush);
    ::DeleteObject(brush);
    ::DrawIconEx(drawn, 0, 0, ::LoadIconW(nullptr, k.id), size, size, 0, nullptr, DI_NORMAL);
    int mismatch = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) mismatch += ::GetPixel(shown, x, y) != ::GetPixel(drawn, x, y);
    }
    if (mismatch < best_mismatch) {
      best_mismatch = mismatch;
      best = k.name;
    }
  }
  ::SelectObject(shown, old_shown);
  ::SelectObject(drawn, old_drawn);
  ::DeleteObject(shown_bitmap);
  ::DeleteObject(drawn_bitmap);
  ::DeleteDC(shown);
  ::DeleteDC(drawn);
  ::ReleaseDC(nullptr, screen);
  // A few pixels may differ where the icon meets the background.
  return best_mismatch <= size * size / 20 ? best : "unknown";
}

int CommandBox(int ms) {
  HWND box = WaitFor(FindBox, ms);
  if (!box) {
    std::puts("error=no message box");
    return 1;
  }
  Put("title", Escaped(TextOf(box)));
  HWND text = ::GetDlgItem(box, kBoxTextId);
  Put("text", text ? Escaped(TextOf(text)) : "");
  std::string buttons;
  std::string defaults;
  for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) != L"Button" || !::IsWindowVisible(child)) continue;
    const std::string name = ButtonName(::GetDlgCtrlID(child));
    buttons += (buttons.empty() ? "" : ",") + name;
    if (IsDefaultButton(child)) defaults += (defaults.empty() ? "" : ",") + name;
  }
  Put("buttons", buttons);
  Put("default", defaults.empty() ? "none" : defaults);
  HWND focus = FocusOf(box);
  Put("focus", focus ? ButtonName(::GetDlgCtrlID(focus)) : "none");
  Put("icon", IconOf(box));
  HWND owner = ::GetWindow(box, GW_OWNER);
  HWND main = FindMain();
  Put("owner", !owner ? "none" : owner == main ? "main" : "other");
  Put("main_enabled", main ? (::IsWindowEnabled(main) ? "1" : "0") : "none");
  Put("main_visible", main && ::IsWindowVisible(main) ? "1" : "0");
  return 0;
}

void SendKeys(const std::vector<WORD>& down) {
  std::vector<INPUT> inputs;
  for (WORD key : down) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key;
    inputs.push_back(in);
  }
  for (auto it = down.rbegin(); it != down.rend(); ++it) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = *it;
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

int CommandKey(const std::string& name) {
  if (name == "enter") {
    SendKeys({VK_RETURN});
  } else if (name == "space") {
    SendKeys({VK_SPACE});
  } else if (name == "esc") {
    SendKeys({VK_ESCAPE});
  } else if (name == "tab") {
    SendKeys({VK_TAB});
  } else if (name == "shifttab") {
    SendKeys({VK_SHIFT, VK_TAB});
  } else {
    std::printf("error=unknown key %s\n", name.c_str());
    return 1;
  }
  ::Sleep(300);
  return 0;
}

// Absolute moves and presses, as a real mouse sends them.
void ClickAt(POINT p) {
  const int width = ::GetSystemMetrics(SM_CXSCREEN);
  const int height = ::GetSystemMetrics(SM_CYSCREEN);
  INPUT inputs[3] = {};
  for (INPUT& in : inputs) {
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>((p.x * 65536LL + width / 2) / width);
    in.mi.dy = static_cast<LONG>((p.y * 65536LL + height / 2) / height);
    in.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
  }
  inputs[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
  inputs[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
  for (INPUT& in : inputs) {
    ::SendInput(1, &in, sizeof(INPUT));
    ::Sleep(100);
  }
  ::Sleep(200);
}

POINT CentreOf(HWND window) {
  RECT r;
  ::GetWindowRect(window, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

int CommandClick(int id) {
  HWND main = FindMain();
  HWND control = main ? ::GetDlgItem(main, id) : nullptr;
  if (!control) {
    std::printf("error=no control %d\n", id);
    return 1;
  }
  ClickAt(CentreOf(control));
  return 0;
}

int CommandBoxClick(const std::string& name) {
  HWND box = FindBox();
  if (!box) {
    std::puts("error=no message box");
    return 1;
  }
  for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) == L"Button" && ::IsWindowVisible(child) &&
        ButtonName(::GetDlgCtrlID(child)) == name) {
      ClickAt(CentreOf(child));
      return 0;
    }
  }
  std::printf("error=no button %s\n", name.c_str());
  return 1;
}

// The close box is wherever the window's own hit test says it is.
int CommandCloseBox() {
  HWND main = FindMain();
  if (!main) {
    std::puts("error=no main window");
    return 1;
  }
  RECT frame;
  RECT client;
  ::GetWindowRect(main, &frame);
  ::GetClientRect(main, &client);
  ::MapWindowPoints(main, HWND_DESKTOP, reinterpret_cast<POINT*>(&client), 2);
  for (int y = frame.top; y < client.top; ++y) {
    for (int x = frame.right - 1; x > frame.right - 80; --x) {
      DWORD_PTR hit = 0;
      ::SendMessageTimeoutW(main, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000, &hit);
      if (hit == HTCLOSE) {
        ClickAt({x - 2, y + 2});
        return 0;
      }
    }
  }
  std::puts("error=no close box");
  return 1;
}

// The program sets its pointer when asked where the mouse is; the handle it
// then shows tells the hourglass from the arrow it shows when idle.
int CommandCursor(const std::string& which) {
  HWND target = which == "box" ? FindBox() : FindMain();
  if (!target) {
    std::puts("error=no such window");
    return 1;
  }
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                        MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), SMTO_ABORTIFHUNG, 2000, &result);
  CURSORINFO info = {};
  info.cbSize = sizeof(info);
  ::GetCursorInfo(&info);
  char text[40];
  std::snprintf(text, sizeof text, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(info.hCursor)));
  Put("cursor", text);
  return 0;
}

int CommandGone(int ms) {
  for (int waited = 0;; waited += 50) {
    if (!FindMain() && !FindBox()) return 0;
    if (waited >= ms) {
      std::puts("error=still there");
      return 1;
    }
    ::Sleep(50);
  }
}

int CommandNoBox(int ms) {
  for (int waited = 0;; waited += 50) {
    if (!FindBox()) return 0;
    if (waited >= ms) {
      std::puts("error=box still there");
      return 1;
    }
    ::Sleep(50);
  }
}

#pragma pack(push, 2)
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

int CommandVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  std::vector<BYTE> data(size);
  if (!size || !::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
    std::puts("error=no version record");
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    char text[80];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                  LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                  LOWORD(fixed->dwFileVersionLS));
    Put("fixed_file_version", text);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwProductVersionMS),
                  LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
                  LOWORD(fixed->dwProductVersionLS));
    Put("fixed_product_version", text);
  }
  WORD* translation = nullptr;
  if (::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                       reinterpret_cast<void**>(&translation), &length) &&
      length >= 4) {
    char text[40];
    std::snprintf(text, sizeof text, "%04x %u", translation[0], translation[1]);
    Put("translation", text);
    wchar_t block[64];
    std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    for (const wchar_t* name : {L"FileVersion", L"ProductVersion", L"ProductName", L"InternalName",
                                L"OriginalFilename"}) {
      wchar_t* value = nullptr;
      const std::wstring query = std::wstring(block) + name;
      if (::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
        Put(Utf8(name).c_str(), Escaped(value));
      }
    }
  }
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  HRSRC group = module ? ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON) : nullptr;
  if (group) {
    const auto* bytes = static_cast<const BYTE*>(::LockResource(::LoadResource(module, group)));
    const WORD count = *reinterpret_cast<const WORD*>(bytes + 4);
    std::string images;
    for (WORD i = 0; i < count; ++i) {
      GroupIconEntry entry;
      std::memcpy(&entry, bytes + 6 + i * sizeof(GroupIconEntry), sizeof(entry));
      images += (images.empty() ? "" : " ") + std::to_string(entry.width) + "x" +
                std::to_string(entry.height) + "x" + std::to_string(entry.bit_count);
    }
    Put("icon", images);
  }
  HRSRC manifest =
      module ? ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
  if (manifest) {
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, manifest)));
    const std::string text(bytes, ::SizeofResource(module, manifest));
    Put("manifest_common_controls_6",
        text.find("Microsoft.Windows.Common-Controls") != std::string::npos &&
                text.find("version=\"6.0.0.0\"") != std::string::npos
            ? "1"
            : "0");
    Put("manifest_dpi_aware", text.find("dpiAware") != std::string::npos ? "1" : "0");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::SetProcessDPIAware();
  if (argc < 2) {
    std::fputs("usage: utd_driver COMMAND [ARG]\n", stderr);
    return 2;
  }
  const std::string command = Utf8(argv[1]);
  const std::wstring arg = argc > 2 ? argv[2] : L"";
  const int ms = argc > 2 ? _wtoi(argv[2]) : 10000;
  int rc = 2;
  if (command == "window") {
    rc = CommandWindow(ms);
  } else if (command == "box") {
    rc = CommandBox(ms);
  } else if (command == "nobox") {
    rc = CommandNoBox(ms);
  } else if (command == "key") {
    rc = CommandKey(Utf8(arg));
  } else if (command == "click") {
    rc = CommandClick(_wtoi(arg.c_str()));
  } else if (command == "boxclick") {
    rc = CommandBoxClick(Utf8(arg));
  } else if (command == "closebox") {
    rc = CommandCloseBox();
  } else if (command == "cursor") {
    rc = CommandCursor(Utf8(arg));
  } else if (command == "gone") {
    rc = CommandGone(ms);
  } else if (command == "version") {
    rc = CommandVersion(arg);
  } else {
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
  }
  std::fflush(stdout);
  return rc;
}
