#include "guest/picture_pacing.h"

namespace ps2host {

// Written by the high-frame-rate pacing engine (gs/high_fps_rate.cpp).
std::atomic<bool> PicturePaced{false};
std::atomic<uint32_t> BlankMultiple{1};
std::atomic<int64_t> BlankPeriodOverride{0};

}  // namespace ps2host
