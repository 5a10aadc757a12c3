#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "display/display.h"

namespace ps2host {

// The window's display; null when no window was opened.
ps2gpu::Display* TheDisplay();
// Puts a display in place of the window's (tests drive input through a fake one); null removes it.
void SetDisplayForTests(ps2gpu::Display* display);

// The connected controllers in the display's order; empty without a display.
std::vector<ps2gpu::ControllerInfo> ListControllers();
// Whether a Windows virtual key is down: from the "--key" entries alone while any exist, else the
// display's key state (without a window Linux has no global key state to ask).
bool KeyDown(uint32_t virtualKey);
// The keyboard scancode (SDL's) of a Windows virtual-key code; 0 for keys it does not map.
int ScancodeOfVirtualKey(uint32_t virtualKey);
// Keeps the window answering during long waits on its thread.
void KeepWindowAlive();

// The product caption, used as window and error-box title; empty until set.
void SetProductName(const std::string& title);
const std::string& ProductName();

// Shift of the refresh lock against the display's vblank (PS2HOST_REFRESH_LEAD), ns.
extern std::atomic<int64_t> DisplayLeadTime;

// Opens the game window and its display (the setting "renderer" chooses the back end).
void OpenWindow(const wchar_t* title, int width, int height);

// After the launcher: makes the display anew, or resets the existing one.
void ResetWindow(bool rendererChanged);

// One window step (events, overlays, key latches); false once the window has been closed.
bool PumpWindow();

// Shows the frame's picture from the first source that has one.
void ShowFrame();

// Renders queued host pictures into a 640x448 picture of 32-bit pixels; false when none queued.
bool TakeHostPicture(std::vector<uint32_t>* pixels);

// Set when the display's event pump reported the window closed.
extern std::atomic<bool> WindowClosed;
// Set when the window was closed; the host run reads it after the launcher.
extern std::atomic<bool> WindowQuit;

}  // namespace ps2host
