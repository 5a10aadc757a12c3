#pragma once

#include "display/display.h"

namespace ps2host {

// Shows the current movie picture on the display (its planes, or converted pixels when the
// display refuses planes); false when there is none, so the caller shows its own frame.
bool DrawNativeVideo(ps2gpu::Display& display);

}  // namespace ps2host
