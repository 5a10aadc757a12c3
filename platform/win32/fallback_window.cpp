#include "platform/fallback_window.h"

#include <windows.h>

#include <array>
#include <vector>

#include "platform/win32/wide_text.h"

namespace ps2host::platform {
namespace {

constexpr wchar_t kClassName[] = L"ps2host";

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE: {
      // Closing is a request the owner answers by ending; the window stays until then.
      auto* closed = reinterpret_cast<bool*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (closed != nullptr) *closed = true;
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the picture covers the client area
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

bool RegisterClassOnce() {
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &WindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kClassName;
    return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

class GdiWindow final : public FallbackWindow {
 public:
  explicit GdiWindow(HWND window) : window_(window) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&closed_));
  }
  ~GdiWindow() override {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  GdiWindow(const GdiWindow&) = delete;
  GdiWindow& operator=(const GdiWindow&) = delete;

  bool Pump() override {
    tapped_.fill(false);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if ((message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) &&
          message.hwnd == window_ && message.wParam > 0 && message.wParam < tapped_.size()) {
        tapped_[message.wParam] = true;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return !closed_;
  }

  void ClientSize(int* width, int* height) override {
    RECT client{};
    GetClientRect(window_, &client);
    *width = client.right - client.left > 0 ? client.right - client.left : 1;
    *height = client.bottom - client.top > 0 ? client.bottom - client.top : 1;
  }

  void Put(const uint32_t* pixels, int width, int height) override {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC device = GetDC(window_);
    if (device == nullptr) return;
    SetDIBitsToDevice(device, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), pixels, &info, DIB_RGB_COLORS);
    ReleaseDC(window_, device);
  }

  uint64_t Handle() const override { return reinterpret_cast<uint64_t>(window_); }

  bool HasFocus() override { return GetForegroundWindow() == window_; }

  bool KeyDown(uint32_t virtualKey) override {
    if (virtualKey == 0 || virtualKey > 254 || !HasFocus()) return false;
    return tapped_[virtualKey] || (GetAsyncKeyState(static_cast<int>(virtualKey)) & 0x8000) != 0;
  }

 private:
  HWND window_;
  bool closed_ = false;
  // Keys pressed during the last pump, by virtual-key code: KeyDown reads them as held until the
  // next pump, so that a tap between two frames is not lost.
  std::array<bool, 256> tapped_{};
};

}  // namespace

std::unique_ptr<FallbackWindow> FallbackWindow::Open(const std::string& title, int width,
                                                     int height, std::string* error) {
  if (!RegisterClassOnce()) {
    if (error) *error = "RegisterClassEx failed (" + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  // The size given is the client area's.
  RECT frame{0, 0, width > 0 ? width : 1, height > 0 ? height : 1};
  const DWORD style = WS_OVERLAPPEDWINDOW;
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  HWND window = CreateWindowExW(0, kClassName, win32::Widen(title).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    if (error) *error = "CreateWindowEx failed (" + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return std::make_unique<GdiWindow>(window);
}

}  // namespace ps2host::platform
