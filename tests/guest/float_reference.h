#pragma once

// The float routines in their exact, straightforward form: every operation in double, the result
// converted by the host and corrected toward zero, and the COP2 division under the VU float mode
// set around it. The short paths of the routines are held to these bit for bit.

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "guest/ee_float.h"
#include "guest/vu0_macro_float_mode.h"

namespace ks2test::reference {

inline double Widen(uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); }

inline uint32_t FpuOperand(uint32_t bits) {
  if (lifted::ExactFloat) return bits;
  return (bits & 0x7F800000u) == 0 ? (bits & 0x80000000u) : bits;
}

inline uint32_t FpuNarrow(double value) {
  constexpr double kFloatMax = 3.4028234663852886e38;
  if (std::isnan(value)) return 0;
  if (value > kFloatMax) {
    value = kFloatMax;
  } else if (value < -kFloatMax) {
    value = -kFloatMax;
  }
  const float nearest = static_cast<float>(value);
  uint32_t bits = std::bit_cast<uint32_t>(nearest);
  if (lifted::ExactFloat) return bits;
  if (std::fabs(static_cast<double>(nearest)) > std::fabs(value)) bits -= 1;
  return (bits & 0x7F800000u) == 0 ? (bits & 0x80000000u) : bits;
}

inline uint32_t FpuAdd(uint32_t a, uint32_t b) {
  return FpuNarrow(Widen(FpuOperand(a)) + Widen(FpuOperand(b)));
}

inline uint32_t FpuSub(uint32_t a, uint32_t b) {
  return FpuNarrow(Widen(FpuOperand(a)) - Widen(FpuOperand(b)));
}

inline uint32_t FpuMul(uint32_t a, uint32_t b) {
  return FpuNarrow(Widen(FpuOperand(a)) * Widen(FpuOperand(b)));
}

inline uint32_t FpuDiv(uint32_t a, uint32_t b) {
  const uint32_t divisor = FpuOperand(b);
  if ((divisor & 0x7FFFFFFFu) == 0) return ((a ^ b) & 0x80000000u) | 0x7F7FFFFFu;
  return FpuNarrow(Widen(FpuOperand(a)) / Widen(divisor));
}

// VU operand rule: denormals to signed zeros, exponent 255 to +-FLT_MAX.
inline double VuWiden(uint32_t bits) {
  const uint32_t magnitude = bits & 0x7FFFFFFFu;
  uint32_t normal = bits & 0x80000000u;
  if (magnitude >= 0x00800000u) normal |= magnitude < 0x7F7FFFFFu ? magnitude : 0x7F7FFFFFu;
  return Widen(normal);
}

// Converts under the float mode in force; exponent 0 gives a signed zero, 255 +-FLT_MAX.
// Kept out of line so that the conversion stays inside the mode set around it.
[[gnu::noinline]] inline uint32_t VuQuotient(uint32_t numerator, uint32_t divisor) {
  const double quotient = VuWiden(numerator) / VuWiden(divisor);
  const __m128 single = _mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(quotient));
  const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_castps_si128(single)));
  const uint32_t exponent = bits & 0x7F800000u;
  if (exponent == 0) return bits & 0x80000000u;
  if (exponent == 0x7F800000u) return (bits & 0x80000000u) | 0x7F7FFFFFu;
  return bits;
}

// Q of VDIV fs.fsf / ft.ftf as the macro-mode interpreter computes it.
inline uint32_t Vdiv(uint32_t numerator, uint32_t divisor) {
  if ((divisor & 0x7F800000u) == 0) return ((numerator ^ divisor) & 0x80000000u) | 0x7F7FFFFFu;
  const ps2host::VuFloatMode mode(lifted::Cop2ExactFloat);
  return VuQuotient(numerator, divisor);
}

}  // namespace ks2test::reference
