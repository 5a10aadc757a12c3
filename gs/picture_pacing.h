#pragma once

#include <atomic>
#include <cstdint>

namespace ps2host {

// Set by the high-frame-rate picture pacing while it paces pictures itself; the EE scheduler,
// the yield hook and the vertical blank timer read it.
extern std::atomic<bool> PicturePaced;

// Set by the same pacing: with 2 or more, blanks come that many times faster; else a positive
// override replaces the blank period.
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
