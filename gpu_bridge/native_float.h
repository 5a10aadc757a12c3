#pragma once

// The VU's single-precision helpers shared by the CPU evaluators of native meshes. Their users are
// built with -frounding-math and without FMA contraction, and run under the caller's rounding
// (toward zero, as the VU rounds), so every operation here rounds once, in the written order.

#include <bit>
#include <cstdint>

namespace ps2host::native_float {

inline constexpr float kFloatMax = 0x1.fffffep127f;

inline float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }
inline float AsFloat(int32_t bits) { return std::bit_cast<float>(bits); }
inline int32_t Bits(float value) { return std::bit_cast<int32_t>(value); }

// Truncation that saturates: 2^31 or more gives 0x7FFFFFFF, below -2^31 and NaN 0x80000000.
inline int32_t ToInt(float value) {
  if (value >= 2147483648.0f) return 0x7FFFFFFF;
  if (!(value >= -2147483648.0f)) return static_cast<int32_t>(0x80000000u);
  return static_cast<int32_t>(value);
}

// The VU's MAX: the floats compared as sign-magnitude integers; a wins ties.
inline int64_t SignMagnitudeKey(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const int64_t magnitude = bits & 0x7FFFFFFFu;
  return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}
inline float VuMax(float a, float b) { return SignMagnitudeKey(a) >= SignMagnitudeKey(b) ? a : b; }

// min and max as the mesh programs write them: a NaN second operand gives the first one.
inline float Min(float a, float b) { return b < a ? b : a; }
inline float Max(float a, float b) { return a < b ? b : a; }

}  // namespace ps2host::native_float
