#include "display/display.h"

namespace ps2gpu {

bool Display::VblankClock(double*, uint64_t*) { return false; }
bool Display::TakeMenuKey() { return false; }
PresentStats Display::TakePresentStats() { return {}; }
void Display::StopPadEffects() {}
bool Display::ShowVideoFrame(const uint8_t*, uint32_t, const uint8_t*, const uint8_t*, uint32_t,
                             uint32_t, uint32_t, bool) {
  return false;
}
bool Display::ShowPicture(const uint32_t*, uint32_t, uint32_t) { return false; }

}  // namespace ps2gpu
