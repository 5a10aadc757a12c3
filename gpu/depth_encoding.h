#pragma once

#include <algorithm>
#include <cstdint>

namespace ps2gpu {

// GS depth words and the depth attachment's floats, one monotonic encoding both ways: z x 2^-33
// below 0xFF800000, then 0.4990234375 plus steps of 2^-24, so that the top 2^23 words stay apart.
inline constexpr double kDepthKnee = 0.4990234375;

inline float DepthOfZ(uint32_t z) {
  const double depth = z <= 0xFF7FFFFFu
                           ? static_cast<double>(z) * 0x1p-33
                           : kDepthKnee + (static_cast<double>(z) - 4286578688.0) * 0x1p-24;
  return static_cast<float>(depth);
}

inline uint32_t ZOfDepth(float d) {
  if (d < kDepthKnee) return static_cast<uint32_t>(std::max<double>(d, 0.0) * 0x1p33);
  return 0xFF800000u + static_cast<uint32_t>(std::min(
                           (static_cast<double>(d) - kDepthKnee) * 0x1p24 + 0.5, 8388607.0));
}

}  // namespace ps2gpu
