#pragma once

#include <cstdint>

namespace ps2host {

// What the EE core and the devices reach of the window they cannot see. The display installs
// the link when the program loads; until then each answer is the one for "no display".
struct WindowLink {
  // Lets the window answer its events while the EE thread waits for other threads.
  void (*keepAlive)() = [] {};
  // False when no display exists; else sets *answered to whether its vblank clock gave an answer
  // (the refresh period and the time of a recent vblank, ns).
  bool (*vblankClock)(bool* answered, double* periodNs,
                      uint64_t* latestBlankNs) = [](bool*, double*, uint64_t*) { return false; };
  // The display's refresh rate, whether the GPU boost runs and whether the window is minimised
  // (0 and false without a display), and whether the variable refresh setting is on.
  double (*refreshRate)() = [] { return 0.0; };
  bool (*gpuBoostActive)() = [] { return false; };
  bool (*minimized)() = [] { return false; };
  bool (*variableRefresh)() = [] { return false; };
};

const WindowLink& TheWindowLink();
void InstallWindowLink(const WindowLink& link);

}  // namespace ps2host
