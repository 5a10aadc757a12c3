// Installs the window's link for the EE core and the devices, which cannot see the display.

#include "guest/window_link.h"

#include "display/display.h"
#include "display/host_window.h"
#include "display/window_settings.h"

namespace ps2host {
namespace {

// The initializer runs the lambda while the program's statics are set up, so nothing has to call
// it. The links look up the display at each call because none need exist yet at that time.
[[maybe_unused]] const bool kInstalled = [] {
  WindowLink link;
  link.keepAlive = &KeepWindowAlive;
  link.vblankClock = [](bool* answered, double* periodNs, uint64_t* latestBlankNs) {
    ps2gpu::Display* display = TheDisplay();
    // False means there is no display to ask, and the outputs stay untouched; *answered tells
    // separately whether a display knew its clock.
    if (display == nullptr) return false;
    *answered = display->VblankClock(periodNs, latestBlankNs);
    return true;
  };
  link.refreshRate = [] {
    ps2gpu::Display* display = TheDisplay();
    return display != nullptr ? static_cast<double>(display->RefreshRate()) : 0.0;
  };
  link.gpuBoostActive = [] {
    ps2gpu::Display* display = TheDisplay();
    return display != nullptr && display->GpuBoostActive();
  };
  link.minimized = [] {
    ps2gpu::Display* display = TheDisplay();
    return display != nullptr && display->IsMinimized();
  };
  link.variableRefresh = &VrrSetting;
  InstallWindowLink(link);
  return true;
}();

}  // namespace
}  // namespace ps2host
