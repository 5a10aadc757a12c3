#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

// The vertical-blank timing words of the high-frame-rate pacing engine (gs/high_fps.h), changed
// by exchange (the period by a plain store). Set while unlocked pictures follow one another as
// fast as the GS side finishes them; the EE scheduler, the yield hook and the vertical blank
// timer read it. Its waiters wait on Vblank().blankCounter.
extern std::atomic<bool> PicturePaced;

// The blank divisor (1 at start): with 2 or more, blanks come that many times faster; else a
// positive picture period in ns replaces the blank period.
extern std::atomic<uint32_t> BlankMultiple;
extern std::atomic<int64_t> BlankPeriodOverride;

// Frames handed to the GS side and frames it finished.
struct GsFrameCountWords {
  std::atomic<uint64_t> handed{0};
  std::atomic<uint64_t> finished{0};
};
extern GsFrameCountWords GsFrameCounts;

// Frames handed minus frames finished, floored at 0.
inline uint64_t GsFramesBehind() {
  const uint64_t handed = GsFrameCounts.handed.load(std::memory_order_acquire);
  const uint64_t finished = GsFrameCounts.finished.load(std::memory_order_acquire);
  return handed > finished ? handed - finished : 0;
}

}  // namespace ps2host
