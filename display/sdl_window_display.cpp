/*
 * Owns the SDL window and turns requests from other code into window calls. Open starts SDL, looks
 * for controllers and makes the window; after that PumpEvents is the heart: it applies the waiting
 * title, placement, raise and mouse mode, reads SDL's events, then sends pad output and updates
 * the cursor. Most setters just store a value in an atomic or under a small mutex for the pump or
 * a back end to pick up, whereas SetFullscreen calls SDL directly. Before and between these steps
 * the pump checks that the window system connection still lives. Presenting is left to back ends,
 * with bodies here that do nothing or report failure.
 */
#include "display/sdl_window_display.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "display/fullscreen_mode.h"
#include "display/game_cursor.h"
#include "display/vblank_watch.h"
#include "display/window_drag.h"
#include "display/window_step_hooks.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/vblank_wait.h"
#include "platform/window_message_hook.h"
#include "platform/window_system_loss.h"

namespace ps2gpu {

namespace {

// A static inside a function is made on first use, so the switch is ready however early it is set.
std::atomic<bool>& ReadControllersSwitch() {
  static std::atomic<bool> read{true};
  return read;
}

// SDL falls back to a driver without a screen when no window system answers; a window there is
// invisible, so it counts as no window unless the user asked for that driver by name.
bool IsHeadlessDriverUnasked(const char* driver) {
  if (driver == nullptr) return true;
  const std::string name = driver;
  if (name != "offscreen" && name != "dummy") return false;
  std::string asked;
  // Without the variable, nobody asked for the screenless driver.
  if (!ps2host::platform::GetEnvironment("SDL_VIDEODRIVER", &asked)) return true;
  std::transform(asked.begin(), asked.end(), asked.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t start = 0;
  while (start <= asked.size()) {
    // The variable may hold a comma-separated list. For "x11,offscreen" the first pass compares
    // characters 0 to 2, the second starts at 4 and runs to the end of the string, which stands in
    // for the missing comma.
    const size_t end = std::min(asked.find(',', start), asked.size());
    if (asked.compare(start, end - start, name) == 0) return false;
    start = end + 1;
  }
  return true;
}

// True if there are four bytes for each of width x height pixels and neither side is zero: 64 x 64
// needs 16384 bytes. The product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32
// and pass with any buffer.
bool CoversPixels(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
  return width != 0 && height != 0 &&
         pixels.size() / 4 >= static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

}  // namespace

void SetReadControllers(bool read) { ReadControllersSwitch().store(read); }
bool ReadControllers() { return ReadControllersSwitch().load(); }

// Asks about the first display and can run before a window is open. SDL counts subsystem starts,
// so the matching quit leaves video running if someone else started it. On false the outputs are
// untouched.
bool UsableScreenSize(int* width, int* height) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Rect rect{};
  const bool known = !IsHeadlessDriverUnasked(SDL_GetCurrentVideoDriver()) &&
                     SDL_GetDisplayUsableBounds(0, &rect) == 0 && rect.w > 0 && rect.h > 0;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (!known) return false;
  *width = rect.w;
  *height = rect.h;
  return true;
}

// On failure error_ holds the reason, SDL is shut down again if it had started, and window_ stays
// null, which keeps the destructor from quitting SDL a second time.
bool SdlWindowDisplay::Open(const std::string& title, int width, int height, uint64_t extraFlags,
                            uint64_t wishedFlags) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    error_ = std::string("SDL_Init: ") + SDL_GetError();
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (IsHeadlessDriverUnasked(driver)) {
    // The message is built before SDL_Quit, because the driver name belongs to SDL.
    error_ = std::string("SDL_Init: no window system to show a window on (SDL chose its \"") +
             (driver ? driver : "?") + "\" driver)";
    SDL_Quit();
    return false;
  }
  std::string ignored;
  // Pads are read in the background unless PS2HOST_PAD_FOCUS is set, whatever its value. The hint
  // is set before the controller subsystem starts, so that it holds from the first pad on.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS,
              ps2host::platform::GetEnvironment("PS2HOST_PAD_FOCUS", &ignored) ? "0" : "1");
  // Controllers are optional: a failure here is logged and the window still opens.
  if (!ReadControllers()) {
    std::fprintf(stderr, "[window] the PC's controllers not read (a scripted run)\n");
  } else if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "[window] no game controllers: %s\n", SDL_GetError());
  } else {
    // Pads show up a moment after start; wait up to about a second for the first.
    int joysticks = 0;
    // Twenty rounds of 50 ms make the second; the pump in each round lets SDL notice new devices,
    // and the first one found ends the wait.
    for (int i = 0; i < 20; ++i) {
      SDL_PumpEvents();
      joysticks = std::max(SDL_NumJoysticks(), 0);
      if (joysticks > 0) break;
      SDL_Delay(50);
    }
    int gamepads = 0;
    for (int i = 0; i < joysticks; ++i) gamepads += SDL_IsGameController(i) ? 1 : 0;
    std::fprintf(stderr, "[window] %d controller(s) plugged in, %d of them with a known layout\n",
                 joysticks, gamepads);
  }
  const uint32_t flags = static_cast<uint32_t>(extraFlags) | SDL_WINDOW_RESIZABLE;
  // The wished flags get one attempt of their own. If it fails, window_ is still null and the
  // plain attempt below runs.
  if (wishedFlags != 0) {
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               width, height, flags | static_cast<uint32_t>(wishedFlags));
    if (window_ == nullptr) {
      std::fprintf(stderr, "[window] no window with the flags 0x%X (%s): made without them\n",
                   static_cast<unsigned>(wishedFlags), SDL_GetError());
    }
  }
  if (window_ == nullptr) {
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                               width, height, flags);
  }
  if (window_ == nullptr) {
    error_ = std::string("SDL_CreateWindow: ") + SDL_GetError();
    SDL_Quit();
    return false;
  }
  ps2host::platform::GuardWindowSystemConnection(window_);
  ps2host::platform::NativeWindow native;
  if (ps2host::platform::NativeWindowOf(window_, &native)) {
    openedNativeWindow_ = native.window;
    // The watch is shared with what VblankWatch::Start sets going, hence the shared_ptr. Its
    // window is stored before the start, so the watch has it from the beginning.
    watch_ = std::make_shared<VblankWatch>();
    watch_->window.store(native.window);
    VblankWatch::Start(native.displayName, watch_);
    ps2host::platform::InstallWindowMessageHook(native.window, &WindowDragHook);
  }
  return true;
}

// The order matters: the watch is told to stop while the window still exists, the cursor and pads
// are released while SDL still runs, and SDL is shut down last.
SdlWindowDisplay::~SdlWindowDisplay() {
  if (watch_) watch_->stop.store(true);
  if (builtCursor_ != nullptr) SDL_FreeCursor(builtCursor_);
  builtCursor_ = nullptr;
  ClosePads();
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    SDL_Quit();
  }
  watch_.reset();
}

PixelRect SdlWindowDisplay::DrawnPicture() const {
  return {drawnX_.load(), drawnY_.load(), drawnWidth_.load(), drawnHeight_.load()};
}

// Sides are raised to at least 1, so an empty rectangle is published as 1 x 1 and the cursor
// height is not worked out from zero.
void SdlWindowDisplay::PublishDrawnPicture(const PixelRect& rect) {
  drawnX_.store(rect.x);
  drawnY_.store(rect.y);
  drawnWidth_.store(std::max(rect.width, 1));
  drawnHeight_.store(std::max(rect.height, 1));
}

namespace {

// A window destroyed from outside sends no close event: its connection is simply gone, and
// nothing more may be asked of it (a call on the dead connection can write through its freed
// buffers), so a pump looks at the connection itself before its first call and before it lets
// the toolkit read events, and checks the flag after each event.
bool ClosedFromOutside(std::atomic<bool>& closed, bool probe) {
  // With probe set the connection itself is asked; without it the flag of an already noticed loss
  // is read, which is enough after each event.
  const bool lost = probe ? ps2host::platform::ProbeWindowSystemConnection()
                          : ps2host::platform::WindowSystemConnectionLost();
  if (!lost) return false;
  // The exchange lets the message out once, and not at all if the window had already been closed.
  if (!closed.exchange(true)) ps2host::platform::SayWindowDestroyedFromOutside();
  return true;
}

}  // namespace

// Runs one round of window work and answers false once the window is closed or lost. The steps
// before the event loop carry out stored requests; those after it use the state the events left.
bool SdlWindowDisplay::PumpEvents() {
  if (ClosedFromOutside(closed_, true)) return false;
  {
    std::lock_guard<std::mutex> hold(titleLock_);
    if (titlePending_ && window_ != nullptr) SDL_SetWindowTitle(window_, title_.c_str());
    titlePending_ = false;
  }
  // The counter starts at 0, so the first pump reads the refresh rate and every hundredth one
  // after it reads it again, which picks up a window moved to another screen.
  if (window_ != nullptr && refreshPumps_++ % 100 == 0) {
    float refresh = 0;
    const int screen = SDL_GetWindowDisplayIndex(window_);
    SDL_DisplayMode mode;
    if (screen >= 0 && SDL_GetCurrentDisplayMode(screen, &mode) == 0) {
      refresh = static_cast<float>(mode.refresh_rate);
    }
    refreshRate_.store(refresh);
    if (watch_) {
      watch_->nominalRefresh.store(refresh);
      ps2host::platform::NativeWindow native;
      // The native window is looked up again because a back end can make SDL remake it, and the
      // watch would keep the old one.
      if (ps2host::platform::NativeWindowOf(window_, &native)) watch_->window.store(native.window);
    }
  }
  ApplyPlacement();
  // Taps from the previous pump end here, before new events are read, so a quick press lasts
  // exactly one round.
  for (std::atomic<uint64_t>& word : tapped_) word.store(0, std::memory_order_relaxed);
  // The calls above may have taken time, so the connection is probed once more before SDL reads
  // from it.
  if (ClosedFromOutside(closed_, true)) return false;
  SDL_Event event;
  for (;;) {
    // The callback gets a single pointer, so the event to fill and SDL's answer travel together in
    // this struct.
    struct Poll {
      SDL_Event* event;
      int got;
    } poll{&event, 0};
    const bool polled = ps2host::platform::RunThroughWindowSystemLoss(
        [](void* p) {
          auto* poll = static_cast<Poll*>(p);
          poll->got = SDL_PollEvent(poll->event);
        },
        &poll);
    // Tested before the event is looked at: after a loss neither the event nor the window may be
    // used.
    if (ClosedFromOutside(closed_, false) || !polled) return false;
    if (poll.got == 0) break;
    const bool closeRequest =
        event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
    // One close can bring both a window event and SDL_QUIT; the test logs the first. The loop goes
    // on to empty the queue, and the false comes at the end.
    if (closeRequest && !closed_.load()) {
      std::fprintf(stderr, "[window] closed (SDL event 0x%X)\n", event.type);
      closed_.store(true);
    }
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
      // Latched until the back end calls ClearResized, so several size changes in one pump count
      // as one.
      resized_.store(true);
    }
    // The release ends the swallowing, so the key's next press counts again.
    if (event.type == SDL_KEYUP) MarkSwallowed(event.key.keysym.scancode, false);
    // Key repeats are left out, so holding Alt+Enter or F11 switches once and does not flicker
    // between modes.
    if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
      const SDL_Scancode key = event.key.keysym.scancode;
      const bool enter = key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER;
      if (enter && (event.key.keysym.mod & KMOD_ALT) != 0) {
        // The switch is the whole of Alt+Enter: the menus and the game never see its Enter.
        SetFullscreen(!IsFullscreen());
        MarkSwallowed(key, true);
        continue;
      }
      // F11 switches here unless the user's key bindings claim fullscreen. Unlike Alt+Enter, the
      // key still goes on to HandleInputEvent.
      if (key == SDL_SCANCODE_F11 && !ps2host::TheWindowStepHooks().fullscreenKeyBound()) {
        SetFullscreen(!IsFullscreen());
      }
    }
    HandleInputEvent(event);
  }
  if (ClosedFromOutside(closed_, false)) return false;
  SendPadOutput();
  UpdateCursor();
  return !closed_.load();
}

// Carries out requests stored by PlaceWindow, RaiseWindow and SetRelativeMouse. If several
// placements came since the last pump, the latest one counts.
void SdlWindowDisplay::ApplyPlacement() {
  if (window_ == nullptr) return;
  Placement pending;
  {
    // The request is copied and cleared under the lock, and the slower window calls run without
    // it, so PlaceWindow does not wait for them.
    std::lock_guard<std::mutex> hold(placementLock_);
    pending = placement_;
    placement_.pending = false;
  }
  if (pending.pending) {
    // Fullscreen is left first, so that the border, size and position apply to an ordinary window.
    if (IsFullscreen()) SDL_SetWindowFullscreen(window_, 0);
    SDL_SetWindowBordered(window_, pending.borderless ? SDL_FALSE : SDL_TRUE);
    // A width or height of 0 or less moves the window and keeps its size.
    if (pending.width > 0 && pending.height > 0) {
      SDL_SetWindowSize(window_, pending.width, pending.height);
    }
    SDL_SetWindowPosition(window_, pending.x, pending.y);
    resized_.store(true);
    std::fprintf(stderr, "[window] placed at %d,%d, %dx%d%s\n", pending.x, pending.y, pending.width,
                 pending.height, pending.borderless ? ", borderless" : "");
  }
  if (raiseRequested_.exchange(false)) SDL_RaiseWindow(window_);
  // Relative mode follows the focus: it is dropped when the window loses it and comes back with it
  // while still wanted. SDL is called just on a change.
  const bool relative = relativeWanted_.load() && HasInputFocus();
  if (relative != relativeApplied_) {
    SDL_SetRelativeMouseMode(relative ? SDL_TRUE : SDL_FALSE);
    relativeApplied_ = relative;
  }
  // The bounds are refreshed on the first pump and every 120th after it, and kept so that
  // UsableBounds can answer without calling SDL.
  if (placementPumps_++ % 120 == 0) {
    SDL_Rect rect;
    const int screen = SDL_GetWindowDisplayIndex(window_);
    if (screen >= 0 && SDL_GetDisplayUsableBounds(screen, &rect) == 0) {
      std::lock_guard<std::mutex> hold(placementLock_);
      usableBounds_ = {rect.x, rect.y, rect.w, rect.h};
    }
  }
}

// Goes fullscreen or back. The desktop's own mode is the fallback; a real mode switch is used when
// desktopFullscreen_ is off, a mode was picked and SDL accepted it. The mode is set before the
// switch because SDL uses the window's stored mode when it enters.
void SdlWindowDisplay::SetFullscreen(bool on) {
  if (window_ == nullptr) return;
  uint32_t flag = SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (on) {
    if (desktopFullscreen_) {
      const int screen = SDL_GetWindowDisplayIndex(window_);
      SDL_DisplayMode desktop;
      if (screen >= 0 && SDL_GetDesktopDisplayMode(screen, &desktop) == 0) {
        std::fprintf(stderr,
                     "[display] fullscreen at the screen's own %.2f Hz (frame rate DISPLAY)\n",
                     static_cast<double>(desktop.refresh_rate));
      }
    } else if (const std::optional<PickedMode> picked = PickFullscreenMode(window_)) {
      SDL_DisplayMode mode{picked->format, picked->width, picked->height, picked->refresh,
                           picked->driverData};
      if (SDL_SetWindowDisplayMode(window_, &mode) == 0) flag = SDL_WINDOW_FULLSCREEN;
      std::fprintf(stderr, "[display] fullscreen at %dx%d, %.2f Hz\n", picked->width,
                   picked->height, static_cast<double>(picked->refresh));
    }
  }
  SDL_SetWindowFullscreen(window_, on ? flag : 0);
  cursorDirty_.store(true);
  // -1 matches none of the cursor modes 0, 1 and 2, so UpdateCursor applies its choice anew; the
  // system cursor is hidden in fullscreen and shown in a window.
  cursorModeApplied_ = -1;
  UpdateCursor();
  resized_.store(true);
}

void SdlWindowDisplay::SetDesktopFullscreen(bool on) {
  if (on == desktopFullscreen_) return;
  desktopFullscreen_ = on;
  // If already fullscreen, entering again swaps between the desktop mode and the picked one; in a
  // window the choice waits for the next switch.
  if (IsFullscreen()) SetFullscreen(true);
}

// Picks one of three pointers and remembers it in cursorModeApplied_: 0 is the system cursor, 1
// the game's own, 2 none. SDL is called when the mode changes or cursorDirty_ asks for it, not on
// every pump.
void SdlWindowDisplay::UpdateCursor() {
  if (window_ == nullptr) return;
  bool haveBuilt = false;
  if (cursorFromGame_.load()) {
    std::lock_guard<std::mutex> hold(mouseLock_);
    // The cursor's height follows the drawn picture, so a resized picture leads to a rebuild.
    // SetCursorImage zeroes the recorded height so that a new image does the same.
    const uint32_t c = GameCursorHeight(drawnHeight_.load());
    const bool upToDate = builtCursor_ != nullptr && builtCursorHeight_ == c;
    if (!cursorImage_.empty() && !upToDate) {
      const CursorPixels scaled =
          ScaleCursorImage(cursorImage_.data(), cursorImageWidth_, cursorImageHeight_, c);
      // The surface borrows the scaled pixels without copying them, so scaled has to outlive it;
      // the cursor made from it keeps its own copy.
      SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
          const_cast<uint8_t*>(scaled.rgba.data()), static_cast<int>(scaled.width),
          static_cast<int>(scaled.height), 32, static_cast<int>(scaled.width * 4),
          SDL_PIXELFORMAT_RGBA32);
      SDL_Cursor* cursor = nullptr;
      if (surface != nullptr) {
        // The hot spot is scaled with the image: 8 in an image 32 wide becomes 8 * 48 / 32 = 12 at
        // 48 wide. Image sides are nonzero here, because SetCursorImage empties an image that has
        // a zero side.
        const int hotX =
            static_cast<int>(static_cast<int64_t>(cursorHotX_) * scaled.width / cursorImageWidth_);
        const int hotY = static_cast<int>(static_cast<int64_t>(cursorHotY_) * scaled.height /
                                          cursorImageHeight_);
        cursor = SDL_CreateColorCursor(surface, hotX, hotY);
        SDL_FreeSurface(surface);
      }
      if (cursor != nullptr) {
        // If the old cursor is on screen, the new one replaces it before the old one is freed.
        // After a failed build the old cursor stays and the next pump tries again.
        if (cursorModeApplied_ == 1) SDL_SetCursor(cursor);
        if (builtCursor_ != nullptr) SDL_FreeCursor(builtCursor_);
        builtCursor_ = cursor;
        builtCursorHeight_ = c;
        std::fprintf(stderr, "[display] the game's pointer at %ux%u\n", scaled.width,
                     scaled.height);
      } else {
        std::fprintf(stderr, "[display] the game's pointer: %s\n", SDL_GetError());
      }
    }
    haveBuilt = builtCursor_ != nullptr;
  }
  const bool show = showCursor_.load();
  bool systemCursor = false;
  // A call to ShowCursor(true) wins over the wish to hide the pointer, so a menu can still be
  // used.
  if (cursorHidden_.load() && !show) {
    if (cursorModeApplied_ != 2) {
      cursorModeApplied_ = 2;
      cursorDirty_.store(false);
      SDL_ShowCursor(SDL_DISABLE);
    }
  } else if (cursorFromGame_.load() && haveBuilt) {
    // While the host shows its cursor, the system pointer stands in for the game's.
    const int wanted = show ? 0 : 1;
    if (cursorModeApplied_ != wanted) {
      cursorModeApplied_ = wanted;
      cursorDirty_.store(false);
      if (wanted == 1) {
        // The lock was let go after the build, so it is taken again to use the built cursor.
        std::lock_guard<std::mutex> hold(mouseLock_);
        SDL_SetCursor(builtCursor_);
        SDL_ShowCursor(SDL_ENABLE);
      } else {
        systemCursor = true;
      }
    } else if (wanted == 0 && cursorDirty_.exchange(false)) {
      systemCursor = true;
    }
  } else if (cursorModeApplied_ != 0 || cursorDirty_.load()) {
    cursorModeApplied_ = 0;
    cursorDirty_.store(false);
    systemCursor = true;
  }
  if (systemCursor) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    // In fullscreen the system cursor is hidden unless the host asked to show it; in a window it
    // is visible.
    SDL_ShowCursor(IsFullscreen() && !show ? SDL_DISABLE : SDL_ENABLE);
  }
}

// Bodies for what only some back ends do.
bool SdlWindowDisplay::ShowVideoFrame(const uint8_t*, int, const uint8_t*, const uint8_t*, int,
                                      uint32_t, uint32_t, bool) {
  return false;
}
bool SdlWindowDisplay::PresentImage(GpuImageHandle, GpuImageLayout, uint32_t, uint32_t) {
  return false;
}
// The due time is dropped here: without pacing the picture is presented at once, through whichever
// PresentImage the back end provides.
bool SdlWindowDisplay::QueuePacedPicture(GpuImageHandle image, GpuImageLayout layout,
                                         uint32_t width, uint32_t height, uint64_t) {
  return PresentImage(image, layout, width, height);
}
// -1 means that no slot was queued, so there is nothing for SetPacedPictureDue to time.
int SdlWindowDisplay::QueuePacedPictureUntimed(GpuImageHandle, GpuImageLayout, uint32_t, uint32_t) {
  return -1;
}
void SdlWindowDisplay::SetPacedPictureDue(uint32_t, uint64_t) {}
bool SdlWindowDisplay::RecoverDevice() { return false; }
PresentStats SdlWindowDisplay::TakePresentStats() { return {}; }
double SdlWindowDisplay::PresentsPerSecond() { return 0; }
void SdlWindowDisplay::SetVsync(bool) {}
bool SdlWindowDisplay::Vsync() { return false; }
void SdlWindowDisplay::SetVrr(bool) {}
bool SdlWindowDisplay::Vrr() { return false; }
void SdlWindowDisplay::SetGpuBoost(bool) {}
bool SdlWindowDisplay::GpuBoostActive() { return false; }
void SdlWindowDisplay::SetAntialiasing(int) {}
void SdlWindowDisplay::SetHdr(const HdrSettings&) {}
HdrSettings SdlWindowDisplay::Hdr() { return {}; }
bool SdlWindowDisplay::HdrActive() { return false; }
bool SdlWindowDisplay::HdrAvailable() { return false; }
void SdlWindowDisplay::SetPresentListener(PresentListener) {}
void SdlWindowDisplay::SetRefreshListener(RefreshListener) {}
void SdlWindowDisplay::SetLatencyListener(LatencyListener) {}
void SdlWindowDisplay::SetFrameTag(uint64_t) {}
std::string SdlWindowDisplay::Name() { return name_; }

float SdlWindowDisplay::RefreshRate() { return refreshRate_.load(); }

// False without a watch, which is the case when Open found no native window.
bool SdlWindowDisplay::VblankClock(double* periodNs, uint64_t* latestBlankNs) {
  if (!watch_) return false;
  return watch_->Clock(ps2host::platform::MonotonicNs(), periodNs, latestBlankNs);
}

// Counts real pixels, which can be more than window units on a scaled screen; 0 without a window.
int SdlWindowDisplay::PixelWidth() {
  if (window_ == nullptr) return 0;
  int width = 0;
  int height = 0;
  SDL_GetWindowSizeInPixels(window_, &width, &height);
  return width > 0 ? width : 0;
}

int SdlWindowDisplay::PixelHeight() {
  if (window_ == nullptr) return 0;
  int width = 0;
  int height = 0;
  SDL_GetWindowSizeInPixels(window_, &width, &height);
  return height > 0 ? height : 0;
}

// 0 means unknown, as without a window; 1920 x 1080 gives about 1.78.
float SdlWindowDisplay::WindowAspect() {
  const int width = PixelWidth();
  const int height = PixelHeight();
  return width > 0 && height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 0;
}

bool SdlWindowDisplay::IsFullscreen() {
  return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
}
bool SdlWindowDisplay::IsMinimized() {
  return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
}
bool SdlWindowDisplay::HasInputFocus() {
  return window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void SdlWindowDisplay::SetAspect(float aspect) { aspect_.store(aspect); }

void SdlWindowDisplay::SetOverlay(std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height) {
  // The back ends read width x height pixels: a short image or a zero side shows nothing.
  if (!CoversPixels(pixels, width, height)) {
    pixels.clear();
    width = height = 0;
  }
  // The image was checked outside the lock and is moved in, so the back end is held up briefly.
  // The new generation tells it to upload again.
  std::lock_guard<std::mutex> hold(overlayLock_);
  overlayPixels_ = std::move(pixels);
  overlayWidth_ = width;
  overlayHeight_ = height;
  ++overlayGeneration_;
}

void SdlWindowDisplay::SetOverlayPlacement(bool topRight) { overlayTopRight_.store(topRight); }

void SdlWindowDisplay::ShowCursor(bool show) {
  // Just a real change marks the cursor dirty, so repeating the same wish costs no SDL call.
  if (showCursor_.exchange(show) != show) cursorDirty_.store(true);
}

void SdlWindowDisplay::SetPointerSprite(std::vector<uint8_t>&& pixels, uint32_t width,
                                        uint32_t height) {
  // A sprite over 64 pixels on either side, or with too few bytes, is stored as empty, and its
  // size is zeroed to match.
  if (width > 64 || height > 64 || !CoversPixels(pixels, width, height)) pixels.clear();
  if (pixels.empty()) width = height = 0;
  std::lock_guard<std::mutex> hold(overlayLock_);
  spritePixels_ = std::move(pixels);
  spriteWidth_ = width;
  spriteHeight_ = height;
  ++spriteGeneration_;
}

void SdlWindowDisplay::SetCursorImage(std::vector<uint8_t>&& pixels, uint32_t width,
                                      uint32_t height, int hotX, int hotY) {
  // The cursor build reads width x height pixels and divides by both sides.
  if (!CoversPixels(pixels, width, height)) {
    pixels.clear();
    width = height = 0;
  }
  std::lock_guard<std::mutex> hold(mouseLock_);
  cursorImage_ = std::move(pixels);
  cursorImageWidth_ = width;
  cursorImageHeight_ = height;
  cursorHotX_ = hotX;
  cursorHotY_ = hotY;
  // A height of 0 marks the built cursor as out of date. The cursor itself is kept until
  // UpdateCursor has a replacement.
  builtCursorHeight_ = 0;
}

void SdlWindowDisplay::SetCursorFromGame(bool on) { cursorFromGame_.store(on); }
void SdlWindowDisplay::SetCursorHidden(bool hidden) { cursorHidden_.store(hidden); }

// Stores the title for the next pump; a later call before then replaces it.
void SdlWindowDisplay::SetTitle(const std::string& title) {
  std::lock_guard<std::mutex> hold(titleLock_);
  title_ = title;
  titlePending_ = true;
}

void SdlWindowDisplay::PlaceWindow(int x, int y, int width, int height, bool borderless) {
  std::lock_guard<std::mutex> hold(placementLock_);
  // The final true marks the request as pending, which ApplyPlacement clears when it takes it.
  placement_ = {x, y, width, height, borderless, true};
}

bool SdlWindowDisplay::UsableBounds(int* x, int* y, int* width, int* height) {
  std::lock_guard<std::mutex> hold(placementLock_);
  // The width stays 0 until a pump has read the bounds; until then the answer is false and the
  // outputs are untouched.
  if (usableBounds_.width <= 0) return false;
  *x = usableBounds_.x;
  *y = usableBounds_.y;
  *width = usableBounds_.width;
  *height = usableBounds_.height;
  return true;
}

void SdlWindowDisplay::RaiseWindow() { raiseRequested_.store(true); }
void SdlWindowDisplay::SetRelativeMouse(bool on) { relativeWanted_.store(on); }

}  // namespace ps2gpu
