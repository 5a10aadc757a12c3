#include "display/display.h"

namespace ps2gpu {

bool Display::VblankClock(double*, uint64_t*) { return false; }
bool Display::TakeMenuKey() { return false; }
PresentStats Display::TakePresentStats() { return {}; }
void Display::StopPadEffects() {}

}  // namespace ps2gpu
