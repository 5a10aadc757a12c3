#include "platform/window_system_loss.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <setjmp.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>

namespace ps2host::platform {
namespace {

std::atomic<bool> gLost{false};

// Called on the connection's first input/output error, by whichever thread made the failing
// call. Returning is what keeps the process alive: the library then marks the connection dead and
// its later calls return at once.
void KeepRunning(Display*, void*) {}

std::atomic<int> gGuardedSocket{-1};

int RecordLoss(Display*) {
  if (!gLost.exchange(true)) {
    static const char kLine[] = "[window] the connection to the window system is lost\n";
    std::fputs(kLine, stderr);
  }
  return 0;
}

std::atomic<bool> gWindowGone{false};
std::atomic<unsigned long> gGuardedWindow{0};
XErrorHandler gPreviousErrorHandler = nullptr;

// A window destroyed by another client (xdotool windowclose) leaves the connection alive, but a
// request on the window that is still on its way fails, and the library's default answer to that
// error is to end the process. An error on the guarded window itself is that loss (an extension's
// too: GLX reports the window as its bad drawable); any other goes to the handler found before.
// Once the connection is lost, errors still come, made on our side by libraries that find nothing
// behind the window (GLX again): they are that loss's too.
int RecordWindowGone(Display* display, XErrorEvent* error) {
  if (gLost.load()) return 0;
  const unsigned long window = gGuardedWindow.load();
  if (window != 0 && error->resourceid == window &&
      (error->error_code == BadWindow || error->error_code == BadDrawable ||
       error->error_code >= FirstExtensionError)) {
    if (!gWindowGone.exchange(true)) {
      static const char kLine[] = "[window] the window is gone (destroyed from outside)\n";
      std::fputs(kLine, stderr);
    }
    return 0;
  }
  return gPreviousErrorHandler != nullptr ? gPreviousErrorHandler(display, error) : 0;
}

// The toolkit call this thread is inside, for the crash handler to leave.
thread_local sigjmp_buf* gToolkitCall = nullptr;

}  // namespace

void GuardWindowSystemDisplay(void* display) {
  if (display == nullptr) return;
  gGuardedSocket.store(ConnectionNumber(static_cast<Display*>(display)));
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
  // A window of our own closed before this one is not this one's loss.
  gWindowGone.store(false);
  gGuardedWindow.store(static_cast<unsigned long>(info.info.x11.window));
  // Once, on the thread that made the window; the toolkit's own short swaps put it back.
  static const bool errorsGuarded = [] {
    gPreviousErrorHandler = XSetErrorHandler(&RecordWindowGone);
    return true;
  }();
  (void)errorsGuarded;
  return true;
}

bool WindowSystemConnectionLost() { return gLost.load() || gWindowGone.load(); }

bool ProbeWindowSystemConnection() {
  if (WindowSystemConnectionLost()) return true;
  const int socket = gGuardedSocket.load();
  if (socket < 0) return false;
  // The server closes a killed client's connection: the socket reports the hang-up even with
  // events still queued before it, and a peek sees the end without taking the library's bytes.
  pollfd watched{socket, POLLIN | POLLRDHUP, 0};
  if (poll(&watched, 1, 0) <= 0) return false;
  char byte;
  const bool ended = (watched.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0 ||
                     recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  if (ended) RecordLoss(nullptr);
  return ended;
}

bool RunThroughWindowSystemLoss(void (*call)(void*), void* context) {
  sigjmp_buf left;
  // The signal mask is saved with it: the fault's signal is blocked in the handler it leaves.
  if (sigsetjmp(left, 1) != 0) {
    gToolkitCall = nullptr;
    static const char kLine[] =
        "[window] the window system library failed on the lost connection\n";
    std::fputs(kLine, stderr);
    return false;
  }
  gToolkitCall = &left;
  call(context);
  gToolkitCall = nullptr;
  return true;
}

void LeaveToolkitCallAfterLoss() {
  // Only after the loss: any other fault of the toolkit is a crash like every other.
  if (gToolkitCall != nullptr && WindowSystemConnectionLost()) siglongjmp(*gToolkitCall, 1);
}

}  // namespace ps2host::platform
