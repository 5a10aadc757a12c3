#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/freeze_watchdog.h"
#include "display/display.h"

namespace ps2host {

// The window's display; null when no window was opened or only the fallback window exists.
ps2gpu::Display* TheDisplay();
// Puts a display in place of the window's (tests drive input through a fake one); null removes it.
void SetDisplayForTests(ps2gpu::Display* display);

// The connected controllers in the display's order; empty without a display.
std::vector<ps2gpu::ControllerInfo> ListControllers();
// Whether a Windows virtual key is down: from the "--key" entries alone while any exist, else the
// display's key state, else the fallback window's while it has the focus (never another
// program's keys: with no window at all every key is up).
bool KeyDown(uint32_t virtualKey);
// How often a Windows virtual key was pressed since the window opened, a running count that
// keeps taps apart which came between two frames; 0 while "--key" entries play or without a
// display.
uint32_t KeyPresses(uint32_t virtualKey);
// The keyboard scancode (SDL's) of a Windows virtual-key code; -1 for keys it does not map.
int ScancodeOfVirtualKey(uint32_t virtualKey);
// The current keyboard layout's name (UTF-8) of the key at the virtual key's scancode; empty
// without a display or for a key the layout does not name.
std::string LayoutKeyName(uint32_t virtualKey);
// The mouse since the last call, relative to the drawn picture (the scripted mouse first); false
// without a display, out untouched.
bool ReadMouse(ps2gpu::MouseState* out);
// The pointer in window pixels for the PC menus; false without a display.
bool ReadPointer(ps2gpu::PointerState* out);
// Keeps the window answering during long waits on its thread.
void KeepWindowAlive();

// The product caption, used as window and error-box title; empty until set.
void SetProductName(const std::string& title);
const std::string& ProductName();

// Opens the game window: the setting "renderer" (or PS2HOST_RENDERER) chooses the display, which
// falls back from Vulkan to Direct3D 11 to SDL and last to a plain window of the window system.
// True when a display or the fallback window exists afterwards. Window thread.
bool OpenWindow(const wchar_t* title, int width, int height);

// After the launcher: makes the display anew (reopen) or puts the game's state back on it.
void ResetWindow(bool reopen);

// The window title followed by "  -  " and the text, or the plain title when the text is empty.
void SetWindowTitle(const std::string& text);

// The text of the last "window" note (the display's kind and name and the reasons).
const std::string& WindowNote();

// The title the window was opened with, after the product caption replaced it.
const std::string& WindowTitle();

// One step of the fallback window: its events and the GS model's picture.
void GdiPresent();
// The same step for a CPU picture (32-bit pixels, blue in the low byte): the fallback window's
// events, then the picture box-filtered to its client area. False without the fallback window or
// once it was closed (WindowClosed is then set).
bool FallbackShowPicture(const uint32_t* pixels, uint32_t width, uint32_t height);
bool FallbackWindowOpen();
// Whether the fallback window exists and has the keyboard focus.
bool FallbackWindowHasFocus();

// One window step (events, overlays, key latches); false once the window has been closed.
bool PumpWindow();

// Shows the frame's picture from the first source that has one.
void ShowFrame();

// The host's own picture source (640x448 of 32-bit pixels); nothing produces one, so false.
bool TakeHostPicture(std::vector<uint32_t>* pixels);

// Long work on the window thread calls it so the window manager still sees the window answer.
// Does nothing on any other thread.
void KeepWindowAlive();

// Writes "fullscreen" when the display's fullscreen state changed since the last look.
void SaveFullscreenState();

// The user closed the window, or it can no longer show pictures.
extern std::atomic<bool> WindowClosed;

// Set by the launcher while it holds the window: aspect and antialiasing changes are stored but
// not applied. Cleared only by ResetWindow.
extern std::atomic<bool> LauncherLock;

// WindowHeartbeat (steady-clock ns of the window thread's last pump), WindowThreadId (the thread
// that opened a display) and LiveDisplay are the freeze watchdog's words, written here.

// Set when the game went on before every GPU pipeline was made; the window step then shows the
// progress as an overlay line until the warm-up ends.
extern std::atomic<bool> FirstStartPending;

// The display factories that OpenWindow tries, and the fallback window's opener; tests replace
// them. Defaults: ps2gpu::MakeVulkanDisplay, MakeD3D11Display, MakeSdlDisplay and
// ps2gpu::UsableScreenSize.
using DisplayFactory = std::function<std::unique_ptr<ps2gpu::Display>(
    const std::string& title, int width, int height, std::string* error)>;
struct WindowFactories {
  DisplayFactory vulkan;
  DisplayFactory d3d11;
  DisplayFactory sdl;
  // Opens the fallback window with the caller's title in UTF-8; false when none could be made.
  std::function<bool(const std::string& title, int width, int height)> fallback;
  // The usable area of the screen a new window opens on (without panels); false when unknown.
  std::function<bool(int* width, int* height)> usableScreen;
};
WindowFactories& TheWindowFactories();

// Tests: drops the display and the fallback window and clears the window and step state.
void ResetWindowStateForTesting();
// Tests: installs a display as if OpenWindow had made it (window thread = the caller).
void SetDisplayForTesting(std::unique_ptr<ps2gpu::Display> display);

}  // namespace ps2host
