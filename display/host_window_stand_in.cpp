#include <cstdio>

#include "display/host_window.h"

namespace ps2host {
namespace {

ps2gpu::Display* TestDisplay = nullptr;

std::string& ProductCaption() {
  static std::string caption;
  return caption;
}

}  // namespace

std::atomic<int64_t> DisplayLeadTime{0};
std::atomic<bool> WindowClosed{false};
std::atomic<bool> WindowQuit{false};

// The host's window side is not built yet: no display is made, runs are headless, pictures go
// nowhere, and the window can never be closed.
ps2gpu::Display* TheDisplay() { return TestDisplay; }
void SetDisplayForTests(ps2gpu::Display* display) { TestDisplay = display; }

void SetProductName(const std::string& title) { ProductCaption() = title; }
const std::string& ProductName() { return ProductCaption(); }

void OpenWindow(const wchar_t*, int width, int height) {
  std::fprintf(stderr, "[display] stand-in: the host opens no window yet (%dx%d asked); headless\n",
               width, height);
}

void ResetWindow(bool) {}
bool PumpWindow() { return true; }
void ShowFrame() {}
bool TakeHostPicture(std::vector<uint32_t>*) { return false; }

}  // namespace ps2host
