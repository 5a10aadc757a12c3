/*
 * Supplies fallback answers for a display without the feature asked about: queries report false or
 * an empty result, and pictures are refused with a single notice on stderr.
 */
#include "display/display.h"

#include <atomic>
#include <cstdio>

namespace ps2gpu {

bool Display::VblankClock(double*, uint64_t*) { return false; }
bool Display::TakeMenuKey() { return false; }
PresentStats Display::TakePresentStats() { return {}; }
void Display::StopPadEffects() {}
namespace {

// Until the window's displays exist, movie pictures reach no screen.
void NoteNotShown() {
  static std::atomic<bool> noted{false};
  // The atomic exchange lets just one caller see false, so the notice prints once even when
  // several threads arrive together.
  if (!noted.exchange(true)) {
    std::fprintf(stderr, "[display] stand-in: movie pictures are not shown\n");
  }
}

}  // namespace

bool Display::ShowVideoFrame(const uint8_t*, uint32_t, const uint8_t*, const uint8_t*, uint32_t,
                             uint32_t, uint32_t, bool) {
  NoteNotShown();
  return false;
}
bool Display::ShowPicture(const uint32_t*, uint32_t, uint32_t) {
  NoteNotShown();
  return false;
}

bool Display::HasInputFocus() { return false; }
std::vector<ControllerInfo> Display::Controllers() { return {}; }
bool Display::PadState(uint32_t, ps2gpu::PadState*) { return false; }
bool Display::KeyDown(uint32_t) { return false; }
void Display::SetRumbleAll(uint16_t lowFrequency, uint16_t highFrequency) {
  // Packs both strengths into one value, low frequency in the upper half: 0x1234 and 0x00FF give
  // 0x123400FF.
  rumbleStrengths_.store(uint32_t{lowFrequency} << 16 | highFrequency);
}

}  // namespace ps2gpu
