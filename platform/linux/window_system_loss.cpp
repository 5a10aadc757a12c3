#include "platform/window_system_loss.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

namespace ps2host::platform {
namespace {

std::atomic<bool> gLost{false};

// Called on the connection's first input/output error, by whichever thread made the failing
// call. Returning is what keeps the process alive: the library then marks the connection dead and
// its later calls return at once.
void KeepRunning(Display*, void*) {}

int RecordLoss(Display*) {
  if (!gLost.exchange(true)) {
    static const char kLine[] = "[window] the connection to the window system is lost\n";
    std::fputs(kLine, stderr);
  }
  return 0;
}

}  // namespace

void GuardWindowSystemDisplay(void* display) {
  if (display == nullptr) return;
  XSetIOErrorHandler(&RecordLoss);
  XSetIOErrorExitHandler(static_cast<Display*>(display), &KeepRunning, nullptr);
}

bool GuardWindowSystemConnection(void* sdlWindow) {
  if (sdlWindow == nullptr) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info)) return false;
  if (info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr) return false;
  GuardWindowSystemDisplay(info.info.x11.display);
  return true;
}

bool WindowSystemConnectionLost() { return gLost.load(); }

}  // namespace ps2host::platform
