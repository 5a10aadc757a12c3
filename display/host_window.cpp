// The game window: the display choice with its fall-through, the window state, the fallback
// window of the window system and the reset after the launcher.

#include "display/host_window.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "display/box_filter.h"
#include "display/picture_layout.h"
#include "display/presentation_listeners.h"
#include "display/window_settings.h"
#include "gs/gs_model.h"
#include "guest/guest_clock.h"
#include "guest/notes.h"
#include "platform/fallback_window.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "settings/settings.h"

namespace ps2host {

void ResetWindowStepForTesting();
void ResetOverlayForTesting();

namespace {

// The display is owned here, while displayPointer and LiveDisplay only mirror its address, so it
// must be replaced through HoldDisplay to keep them in step.
struct WindowState {
  std::unique_ptr<ps2gpu::Display> display;
  std::unique_ptr<platform::FallbackWindow> fallback;
  std::string productCaption;
  std::string windowTitle;
  std::string note;
};

WindowState& State() {
  static WindowState state;
  return state;
}

// Other threads (the vertical-blank timer) read the display through this copy of the pointer.
std::atomic<ps2gpu::Display*> displayPointer{nullptr};

// Replaces the display, destroying the one held before (also when the new one is null).
void HoldDisplay(std::unique_ptr<ps2gpu::Display> display) {
  // Both copies go null before the old display is destroyed, so a load made during the destruction
  // finds none; they get the new address only once State() owns it.
  displayPointer.store(nullptr);
  LiveDisplay.store(nullptr);
  std::unique_ptr<ps2gpu::Display> old = std::move(State().display);
  old.reset();
  State().display = std::move(display);
  displayPointer.store(State().display.get());
  LiveDisplay.store(State().display.get());
}

// For the display's title: everything outside ASCII becomes question marks, and a null title gives
// an empty string.
std::string NarrowTitle(const wchar_t* title) {
  std::string narrow;
  for (const wchar_t* p = title; p != nullptr && *p != 0; ++p) {
    // One UTF-16 unit at a time: a wide character beyond it counts as two units on Windows.
    const uint32_t unit = static_cast<uint32_t>(*p);
    if (unit < 0x80) {
      narrow += static_cast<char>(unit);
    } else {
      narrow += unit > 0xFFFF ? "??" : "?";
    }
  }
  return narrow;
}

std::string Utf8Title(const wchar_t* title) {
  std::string text;
  for (const wchar_t* p = title; p != nullptr && *p != 0; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    // Surrogates and values past U+10FFFF have no UTF-8 form and become U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes hold the bits split 4, 6 and 6: U+20AC becomes E2 82 AC.
      text += static_cast<char>(0xE0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

bool OpenFallbackWindow(const std::string& title, int width, int height) {
  std::string error;
  State().fallback = platform::FallbackWindow::Open(title, width, height, &error);
  if (!State().fallback) std::fprintf(stderr, "[window] no fallback window: %s\n", error.c_str());
  return State().fallback != nullptr;
}

// Meant for a newly made display: fullscreen and vsync are only switched on here, and a false
// setting leaves the display's initial state. The desktop-fullscreen choice is set before
// fullscreen is entered, and the listeners are in place before vsync goes on.
void ApplyStoredSettings(ps2gpu::Display& display) {
  display.SetVrr(Settings::GetBool("vrr", false));
  display.SetGpuBoost(Settings::GetBool("gpu_boost", true));
  display.SetDesktopFullscreen(DesktopFullscreenWanted(FrameRateFollowsScreen()));
  if (Settings::GetBool("fullscreen", false)) display.SetFullscreen(true);
  InstallPresentationListeners(display);
  if (Settings::GetBool("vsync", false)) display.SetVsync(true);
  display.SetAspect(AspectSetting());
  display.SetAntialiasing(AntialiasingModeSetting());
  display.SetHdr({Settings::GetBool("hdr", false), static_cast<float>(HdrPeakNitsSetting()),
                  static_cast<float>(HdrPaperWhiteSetting())});
}

}  // namespace

std::atomic<bool> WindowClosed{false};
std::atomic<bool> LauncherLock{false};

WindowFactories& TheWindowFactories() {
  static WindowFactories factories{ps2gpu::MakeVulkanDisplay, ps2gpu::MakeD3D11Display,
                                   ps2gpu::MakeSdlDisplay, OpenFallbackWindow,
                                   ps2gpu::UsableScreenSize};
  return factories;
}

ps2gpu::Display* TheDisplay() { return displayPointer.load(); }
// Swaps only the published pointer: the caller keeps ownership, State() and LiveDisplay are
// untouched, and the next HoldDisplay overwrites it.
void SetDisplayForTests(ps2gpu::Display* display) { displayPointer.store(display); }

void SetProductName(const std::string& title) { State().productCaption = title; }
const std::string& ProductName() { return State().productCaption; }
const std::string& WindowTitle() { return State().windowTitle; }
const std::string& WindowNote() { return State().note; }
bool FallbackWindowOpen() { return State().fallback != nullptr; }

bool FallbackWindowHasFocus() {
  return State().fallback != nullptr && State().fallback->HasFocus();
}

bool FallbackKeyDown(uint32_t virtualKey) {
  return State().fallback != nullptr && State().fallback->KeyDown(virtualKey);
}

bool OpenWindow(const wchar_t* title, int width, int height) {
  WindowState& state = State();
  std::string narrow = NarrowTitle(title);
  // The product caption outranks the caller's title for a display; the fallback window below gets
  // the caller's title all the same.
  if (!state.productCaption.empty()) narrow = state.productCaption;
  state.windowTitle = narrow;

  std::string renderer = Settings::Get("renderer", "auto");
  std::string environment;
  // The environment variable overrides the stored setting; a name not tested for below acts like
  // "auto".
  if (platform::GetEnvironment("PS2HOST_RENDERER", &environment)) renderer = environment;

  std::string ignored;
  // Under a virtual clock controllers are read only if PS2HOST_REAL_PADS is found; its value does
  // not matter.
  ps2gpu::SetReadControllers(!GuestClockIsVirtual() ||
                             platform::GetEnvironment("PS2HOST_REAL_PADS", &ignored));

  WindowFactories& factories = TheWindowFactories();
  // A window larger than the screen would be cut by it: open the largest of its shape that fits.
  std::string fitted;
  ps2gpu::WindowSize usable;
  if (factories.usableScreen && factories.usableScreen(&usable.width, &usable.height)) {
    const ps2gpu::WindowSize size = ps2gpu::FitWindowToScreen({width, height}, usable);
    if (size.width != width || size.height != height) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "; opened at %dx%d, as %dx%d does not fit the screen's usable %dx%d",
                    size.width, size.height, width, height, usable.width, usable.height);
      fitted = text;
      width = size.width;
      height = size.height;
    }
  }
  std::string reasons;
  std::string error;
  const char* kind = nullptr;
  // Makes one display and holds it. The error is cleared first so that it belongs to the latest
  // try; a failed try leaves no display held.
  auto attempt = [&](const DisplayFactory& factory) {
    error.clear();
    HoldDisplay(factory ? factory(narrow, width, height, &error) : nullptr);
    if (!factory && error.empty()) error = "no factory";
    return state.display != nullptr;
  };
  enum class Next { kD3d11, kSdl, kFallback };
  Next next = Next::kD3d11;
  // "auto" goes through Vulkan, Direct3D 11, SDL and the fallback window; a renderer chosen by
  // name is tried alone and then gives way to the fallback. attempt() stands last in the condition
  // because it creates a display, which must not happen here for "sdl" or "d3d11".
  if (renderer != "sdl" && renderer != "d3d11" && attempt(factories.vulkan)) {
    kind = "Vulkan";
  } else if (renderer == "sdl") {
    next = Next::kSdl;
  } else if (renderer == "vulkan") {
    // The error text still holds Vulkan's message and reaches the note at the end, so it is not
    // added to the reasons.
    next = Next::kFallback;
  } else if (renderer != "d3d11") {
    reasons += " (no Vulkan display: " + error + ")";
  }
  if (kind == nullptr && next == Next::kD3d11) {
    if (attempt(factories.d3d11)) {
      kind = "Direct3D 11";
    } else if (renderer == "d3d11") {
      next = Next::kFallback;
    } else {
      reasons += " (no GPU display: " + error + ")";
      next = Next::kSdl;
    }
  }
  if (kind == nullptr && next == Next::kSdl && attempt(factories.sdl)) kind = "SDL";

  if (kind != nullptr) {
    ps2gpu::Display& display = *state.display;
    // The opening thread becomes the window thread. This and the stored settings apply only to a
    // display, not to the fallback window.
    WindowThreadId.exchange(platform::CurrentThreadId());
    state.note = std::string("window: ") + kind + " on " + display.Name() + reasons + fitted;
    NoteOnce("window", state.note);
    ApplyStoredSettings(display);
    return true;
  }
  state.note = "window: no GPU display (" + error + ")" + reasons + "; drawing with X11" + fitted;
  NoteOnce("window", state.note);
  return factories.fallback && factories.fallback(Utf8Title(title), width, height);
}

void ResetWindow(bool reopen) {
  // Released before the display check, so the lock also goes when there is no display; nothing
  // else is reset then.
  LauncherLock.store(false);
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr) return;
  if (reopen) {
    // The old display must go first: OpenWindow's factories build the new one before HoldDisplay
    // drops the held one, so both would exist at once.
    HoldDisplay(nullptr);
    WindowClosed.store(false);
    OpenWindow(L"PS2 port", 1280, 720);
    return;
  }
  // The display is reused and may carry other values, so vsync is set either way, unlike in
  // ApplyStoredSettings. Whether the window is fullscreen is left alone.
  display->ShowCursor(false);
  display->SetOverlay({}, 0, 0);
  display->SetTitle(State().windowTitle);
  display->SetAspect(AspectSetting());
  display->SetAntialiasing(AntialiasingModeSetting());
  display->SetDesktopFullscreen(DesktopFullscreenWanted(FrameRateFollowsScreen()));
  display->SetVrr(Settings::GetBool("vrr", false));
  display->SetGpuBoost(Settings::GetBool("gpu_boost", true));
  display->SetVsync(Settings::GetBool("vsync", false));
  display->SetHdr({Settings::GetBool("hdr", false), static_cast<float>(HdrPeakNitsSetting()),
                   static_cast<float>(HdrPaperWhiteSetting())});
  if (WindowClosed.load() || display->IsMinimized()) return;
  // A small opaque black picture replaces whatever was shown last; a closed or minimized window
  // gets none.
  const std::vector<uint32_t> black(16 * 9, 0xFF000000u);
  display->ShowPicture(reinterpret_cast<const uint8_t*>(black.data()), 16, 9);
}

void SetWindowTitle(const std::string& text) {
  ps2gpu::Display* display = TheDisplay();
  if (display == nullptr) return;
  // Built from the stored plain title each time, so texts do not pile up: the title A with text B
  // and then C ends as "A  -  C".
  display->SetTitle(text.empty() ? State().windowTitle : State().windowTitle + "  -  " + text);
}

void GdiPresent() {
  WindowState& state = State();
  if (!state.fallback) return;
  // Events come before the picture, so a close request is noticed even when the GS has nothing to
  // show.
  if (!state.fallback->Pump()) {
    // The window manager's close request: the run ends, and the window goes at once.
    WindowClosed.store(true);
    state.fallback.reset();
    return;
  }
  std::vector<uint32_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  if (!gs::GetGs().ReadDisplay(pixels, width, height) || width == 0 || height == 0) return;
  int clientWidth = 1;
  int clientHeight = 1;
  state.fallback->ClientSize(&clientWidth, &clientHeight);
  // The picture is scaled for the same client size that Put is told, queried anew each step
  // because the window may have been resized.
  const std::vector<uint32_t> scaled =
      ps2gpu::BoxFilterPicture(pixels.data(), width, height, static_cast<uint32_t>(clientWidth),
                               static_cast<uint32_t>(clientHeight));
  state.fallback->Put(scaled.data(), clientWidth, clientHeight);
}

bool FallbackShowPicture(const uint32_t* pixels, uint32_t width, uint32_t height) {
  WindowState& state = State();
  if (!state.fallback) return false;
  if (!state.fallback->Pump()) {
    WindowClosed.store(true);
    state.fallback.reset();
    return false;
  }
  // An empty picture still counts as success: the events were handled and the window is open.
  if (pixels == nullptr || width == 0 || height == 0) return true;
  int clientWidth = 1;
  int clientHeight = 1;
  state.fallback->ClientSize(&clientWidth, &clientHeight);
  const std::vector<uint32_t> scaled =
      ps2gpu::BoxFilterPicture(pixels, width, height, static_cast<uint32_t>(clientWidth),
                               static_cast<uint32_t>(clientHeight));
  state.fallback->Put(scaled.data(), clientWidth, clientHeight);
  return true;
}

// The product caption, the last note and any replaced factories survive this reset.
void ResetWindowStateForTesting() {
  HoldDisplay(nullptr);
  State().fallback.reset();
  State().windowTitle.clear();
  WindowClosed.store(false);
  LauncherLock.store(false);
  WindowThreadId.store(0);
  ResetWindowStepForTesting();
  ResetOverlayForTesting();
}

// Takes ownership, unlike SetDisplayForTests. No stored settings are applied, no listeners are
// installed and the window title stays as it was.
void SetDisplayForTesting(std::unique_ptr<ps2gpu::Display> display) {
  HoldDisplay(std::move(display));
  WindowThreadId.store(platform::CurrentThreadId());
}

}  // namespace ps2host
