#pragma once

#include <cstdio>

namespace ps2host::platform {

// A window destroyed from outside (the X server's client kill) takes the toolkit's connection to
// the window system with it. The window system library's default answer is to end the process from
// inside whatever call noticed, on whichever thread, with the game's state unsaved. Guarding the
// connection of an SDL window (passed as SDL_Window*) makes that loss a flag instead: the calls on
// the dead connection return, and the window's owner ends the run as a close does. Call on the
// thread that made the window; false when the window is not on a connection that can be guarded.
bool GuardWindowSystemConnection(void* sdlWindow);

// Guards a connection the program opened itself (passed as the X11 Display*).
void GuardWindowSystemDisplay(void* display);

// True once a guarded connection was lost.
bool WindowSystemConnectionLost();

// Looks at the guarded connection without a call into its library, and records the loss when the
// server has closed it. A pump calls it before it hands the connection to the toolkit, whose own
// reading of a closed connection can go on into freed state; true when the connection is lost.
bool ProbeWindowSystemConnection();

// Runs call(context), a toolkit call that may read the guarded connection. The toolkit does not
// check every answer of a dead connection (SDL dereferences the empty modifier map of a focus
// change it handles late), so a fault inside the call once the connection is lost ends the call
// instead of the process: false then, and the window's owner ends the run as for the loss.
bool RunThroughWindowSystemLoss(void (*call)(void*), void* context);

// From the crash signal handler: leaves a RunThroughWindowSystemLoss call of this thread when the
// guarded connection is lost; returns when there is none to leave.
void LeaveToolkitCallAfterLoss();

// The line a window's owner prints, once, when it ends the run for a window destroyed from outside.
inline void SayWindowDestroyedFromOutside() {
  std::fprintf(stderr, "[window] closed (the window was destroyed from outside)\n");
}

}  // namespace ps2host::platform
