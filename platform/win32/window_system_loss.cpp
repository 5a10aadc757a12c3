#include "platform/window_system_loss.h"

namespace ps2host::platform {

// A Win32 window has no connection to a window server that another program can cut: a window
// destroyed from outside arrives as the window's own close, so there is nothing to guard.
bool GuardWindowSystemConnection(void*) { return false; }

void GuardWindowSystemDisplay(void*) {}

bool WindowSystemConnectionLost() { return false; }

bool ProbeWindowSystemConnection() { return false; }

bool RunThroughWindowSystemLoss(void (*call)(void*), void* context) {
  call(context);
  return true;
}

void LeaveToolkitCallAfterLoss() {}

}  // namespace ps2host::platform
