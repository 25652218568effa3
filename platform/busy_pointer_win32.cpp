#ifdef _WIN32

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "platform/desktop_win32.h"

namespace platform {
namespace {

// While busy every window of the thread answers WM_SETCURSOR with the
// hourglass: those that exist are subclassed when it is set, and a CBT hook
// subclasses the ones made meanwhile (the message boxes).
constexpr UINT_PTR kSubclassId = 0x55744456;  // any value unique to this subclass

struct BusyState {
  bool busy = false;
  HHOOK hook = nullptr;
  std::vector<HWND> subclassed;
};

BusyState& State() {
  static BusyState state;
  return state;
}

HCURSOR WaitCursor() { return ::LoadCursorW(nullptr, IDC_WAIT); }

LRESULT CALLBACK BusySubclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                              DWORD_PTR) {
  if (message == WM_SETCURSOR && State().busy) {
    ::SetCursor(WaitCursor());
    return TRUE;
  }
  if (message == WM_NCDESTROY) {
    ::RemoveWindowSubclass(window, BusySubclass, id);
    auto& list = State().subclassed;
    list.erase(std::remove(list.begin(), list.end(), window), list.end());
  }
  return ::DefSubclassProc(window, message, wparam, lparam);
}

void Subclass(HWND window) {
  if (::SetWindowSubclass(window, BusySubclass, kSubclassId, 0))
    State().subclassed.push_back(window);
}

BOOL CALLBACK SubclassChild(HWND window, LPARAM) {
  Subclass(window);
  return TRUE;
}

BOOL CALLBACK SubclassTopLevel(HWND window, LPARAM) {
  Subclass(window);
  ::EnumChildWindows(window, SubclassChild, 0);
  return TRUE;
}

LRESULT CALLBACK CbtHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) Subclass(reinterpret_cast<HWND>(wparam));
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

class Win32BusyPointer final : public BusyPointer {
 public:
  ~Win32BusyPointer() override { SetDefault(); }

  void SetHourglass() override {
    BusyState& state = State();
    if (state.busy) return;
    state.busy = true;
    const DWORD thread = ::GetCurrentThreadId();
    state.hook = ::SetWindowsHookExW(WH_CBT, CbtHook, nullptr, thread);
    ::EnumThreadWindows(thread, SubclassTopLevel, 0);
    ::SetCursor(WaitCursor());
  }

  void SetDefault() override {
    BusyState& state = State();
    if (!state.busy) return;
    state.busy = false;
    if (state.hook) ::UnhookWindowsHookEx(state.hook);
    state.hook = nullptr;
    for (HWND window : state.subclassed) ::RemoveWindowSubclass(window, BusySubclass, kSubclassId);
    state.subclassed.clear();
    ::SetCursor(::LoadCursorW(nullptr, IDC_ARROW));
  }
};

}  // namespace

std::unique_ptr<BusyPointer> MakeWin32BusyPointer() { return std::make_unique<Win32BusyPointer>(); }

}  // namespace platform

#endif  // _WIN32
