/*
 * Replaces a window's procedure with one that shows selected mouse and key messages to a hook
 * before the window sees them. Each message is reduced to a kind first, and those of no interest
 * skip the hook. The hook acts on the window through a short-lived wrapper around its handle. The
 * hooked window, its former procedure and the hook are globals, so one window is served at a time.
 */
#include "platform/window_message_hook.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace ps2host::platform {

namespace {

// SDL2's message hook cannot drop a message, so the hook sits in front of the window's procedure
// instead: a dropped message answers 0, a passed one goes to the procedure it replaced.
HWND hookedWindow = nullptr;
WNDPROC previousProcedure = nullptr;
WindowMessageHook installedHook = nullptr;

class Win32Window final : public HookedWindow {
 public:
  explicit Win32Window(HWND window) : window_(window) {}

  void CursorPosition(int* x, int* y) override {
    POINT point{};
    // Screen coordinates, as in Rect; a failed call leaves 0, 0.
    GetCursorPos(&point);
    *x = point.x;
    *y = point.y;
  }
  ScreenRect Rect() override {
    RECT rect{};
    GetWindowRect(window_, &rect);
    return {rect.left, rect.top, rect.right, rect.bottom};
  }
  bool IsMaximised() override { return IsZoomed(window_) != FALSE; }
  void Restore() override { ShowWindow(window_, SW_RESTORE); }
  void Maximise() override { ShowWindow(window_, SW_SHOWMAXIMIZED); }
  void SetRect(const ScreenRect& rect) override {
    // The system takes a width and height, so edges 100 and 740 become a width of 640.
    SetWindowPos(window_, nullptr, rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  void BringToFront() override { SetForegroundWindow(window_); }
  bool HasCapture() override { return GetCapture() == window_; }
  void Capture() override { SetCapture(window_); }
  // The leading :: picks the system call; without it the method would call itself without end.
  void ReleaseCapture() override { ::ReleaseCapture(); }
  void ShowSizingCursor(int shape) override {
    // IDC_ARROW, IDC_SIZEWE, IDC_SIZENS, IDC_SIZENWSE, IDC_SIZENESW as wide resources.
    static const WORD kShapes[] = {32512, 32644, 32645, 32642, 32643};
    if (shape < 0 || shape > 4) shape = 0;
    SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(kShapes[shape])));
  }
  bool MonitorAt(int x, int y, ScreenRect* monitor, ScreenRect* workArea) override {
    HMONITOR handle = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is filled in first.
    info.cbSize = sizeof info;
    if (handle == nullptr || !GetMonitorInfoW(handle, &info)) return false;
    *monitor = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                info.rcMonitor.bottom};
    *workArea = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
    return true;
  }

 private:
  HWND window_;
};

WindowMessage Translate(UINT message, WPARAM wParam) {
  using Kind = WindowMessage::Kind;
  switch (message) {
    case WM_NCLBUTTONDOWN:
      // For this message wParam is the hit-test code, passed on as hitCode.
      return {Kind::kFrameLeftDown, static_cast<int>(wParam)};
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
      return {Kind::kMouseMove, 0};
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
      return {Kind::kLeftUp, 0};
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      return {Kind::kOtherButton, 0};
    case WM_KEYDOWN:
      return {wParam == VK_ESCAPE ? Kind::kEscapeDown : Kind::kOther, 0};
    default:
      return {Kind::kOther, 0};
  }
}

LRESULT CALLBACK HookProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const WindowMessage translated = Translate(message, wParam);
  if (installedHook != nullptr && window == hookedWindow &&
      translated.kind != WindowMessage::Kind::kOther) {
    Win32Window hooked(window);
    if (!installedHook(translated, hooked)) return 0;
  }
  // A WNDPROC got from the system may be a handle rather than a plain function address, so it is
  // called through CallWindowProcW.
  return CallWindowProcW(previousProcedure, window, message, wParam, lParam);
}

}  // namespace

bool InstallWindowMessageHook(uint64_t window, WindowMessageHook hook) {
  HWND handle = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  if (handle == nullptr || hook == nullptr) return false;
  // The old window gets its procedure back first. If the same window is hooked again, this also
  // keeps HookProcedure from being stored as its own predecessor, which would recurse without end.
  if (hookedWindow != nullptr && IsWindow(hookedWindow) && previousProcedure != nullptr) {
    SetWindowLongPtrW(hookedWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previousProcedure));
  }
  installedHook = hook;
  hookedWindow = handle;
  previousProcedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HookProcedure)));
  // With no former procedure there is nothing to pass messages to, so the window is not recorded
  // as hooked.
  if (previousProcedure == nullptr) {
    hookedWindow = nullptr;
    return false;
  }
  return true;
}

}  // namespace ps2host::platform
