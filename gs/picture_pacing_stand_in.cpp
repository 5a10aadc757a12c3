#include "gs/picture_pacing.h"

namespace ps2host {

// The picture pacing itself is not built yet; until it is, these words keep their start values
// (no pacing, blank period by the clock) and nothing changes them.
std::atomic<bool> PicturePaced{false};
std::atomic<uint32_t> BlankMultiple{0};
std::atomic<int64_t> BlankPeriodOverride{0};

}  // namespace ps2host
