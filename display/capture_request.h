#pragma once

#include <atomic>

namespace ps2host {

// Set by the window step when the display reports its capture key; taken by each frame step.
std::atomic<bool>& CaptureRequest();

}  // namespace ps2host
