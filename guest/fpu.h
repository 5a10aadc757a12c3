#pragma once

#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "guest/ee_float.h"

// The EE FPU (COP1) operations that translated code does not do inline. Values are single-precision
// bit patterns. Unless lifted::ExactFloat is set they follow the console: denormal operands read as
// signed zeros, results saturate at +-FLT_MAX, round toward zero and are never denormal, infinite
// or NaN. None of them touches the host's control word; they expect its default (round to nearest,
// denormals kept).
//
// Add, subtract, multiply and divide are inline: their common case (a result in the normal single
// range under the console's rules) costs less than a call would, and only the rest goes out of
// line.
namespace lifted {

namespace fpu_detail {

// Out of line: exact mode (and, for division, a zero divisor), and console-mode results outside
// the normal single range. Pure: they write no memory (only the sticky flags, which a repeated call
// raises alike), so that a caller's loads (the mode flag, the register file's pointer) stay in
// registers across them and a loop can test the mode once.
[[gnu::pure]] uint32_t AddExact(uint32_t a, uint32_t b);
[[gnu::pure]] uint32_t SubExact(uint32_t a, uint32_t b);
[[gnu::pure]] uint32_t MulExact(uint32_t a, uint32_t b);
[[gnu::pure]] uint32_t DivExact(uint32_t a, uint32_t b);
[[gnu::pure]] uint32_t NarrowRareToConsole(double value);

inline constexpr uint64_t kDoubleMagnitudeMask = 0x7FFFFFFFFFFFFFFFull;
inline constexpr uint64_t kDoubleSmallestNormalSingle = 897ull << 52;  // 2^-126

// Zero-exponent patterns (zeros and denormals) become zeros of their sign; the exponent-255
// patterns stay and are read by the host as infinities and NaNs.
inline uint32_t FlushOperand(uint32_t bits) {
  return (bits & ps2host::kFloatExponentMask) == 0 ? (bits & ps2host::kFloatSignBit) : bits;
}

inline double WidenFlushed(uint32_t bits) {
  return static_cast<double>(std::bit_cast<float>(FlushOperand(bits)));
}

// Both operands of a two-operand routine flushed and widened side by side in one register, in
// fewer instructions than one at a time.
struct WidePair {
  double a, b;
};

inline WidePair WidenPairFlushed(uint32_t a, uint32_t b) {
  const __m128i pair =
      _mm_insert_epi32(_mm_cvtsi32_si128(static_cast<int>(a)), static_cast<int>(b), 1);
  const __m128i exponentZero = _mm_cmpeq_epi32(
      _mm_and_si128(pair, _mm_set1_epi32(ps2host::kFloatExponentMask)), _mm_setzero_si128());
  const __m128i clear =
      _mm_andnot_si128(_mm_set1_epi32(static_cast<int>(ps2host::kFloatSignBit)), exponentZero);
  const __m128d wide = _mm_cvtps_pd(_mm_castsi128_ps(_mm_andnot_si128(clear, pair)));
  return {_mm_cvtsd_f64(wide), _mm_cvtsd_f64(_mm_unpackhi_pd(wide, wide))};
}

// In the normal single range the double's bits shifted down and rebiased are the value rounded
// toward zero. The one conversion kept is the exact form's own, on the same value, so the sticky
// exception flags come out as they did; it also gives the sign.
inline uint32_t NarrowToConsole(double value) {
  constexpr uint64_t kFloatMax = 0x47EFFFFFE0000000ull;
  constexpr uint32_t kRebias = (1023u - 127u) << 23;
  const uint64_t magnitude = std::bit_cast<uint64_t>(value) & kDoubleMagnitudeMask;
  if (magnitude - kDoubleSmallestNormalSingle <= kFloatMax - kDoubleSmallestNormalSingle)
      [[likely]] {
    const uint32_t sign =
        std::bit_cast<uint32_t>(static_cast<float>(value)) & ps2host::kFloatSignBit;
    return sign | (static_cast<uint32_t>(magnitude >> 29) - kRebias);
  }
  return NarrowRareToConsole(value);
}

}  // namespace fpu_detail

inline uint32_t FpuAdd(uint32_t a, uint32_t b) {
  if (!ExactFloat) [[likely]] {
    const fpu_detail::WidePair wide = fpu_detail::WidenPairFlushed(a, b);
    return fpu_detail::NarrowToConsole(wide.a + wide.b);
  }
  return fpu_detail::AddExact(a, b);
}

inline uint32_t FpuSub(uint32_t a, uint32_t b) {
  if (!ExactFloat) [[likely]] {
    const fpu_detail::WidePair wide = fpu_detail::WidenPairFlushed(a, b);
    return fpu_detail::NarrowToConsole(wide.a - wide.b);
  }
  return fpu_detail::SubExact(a, b);
}

inline uint32_t FpuMul(uint32_t a, uint32_t b) {
  if (!ExactFloat) [[likely]] {
    const fpu_detail::WidePair wide = fpu_detail::WidenPairFlushed(a, b);
    return fpu_detail::NarrowToConsole(wide.a * wide.b);
  }
  return fpu_detail::MulExact(a, b);
}

// A zero divisor gives +-FLT_MAX with the sign of a XOR b.
inline uint32_t FpuDiv(uint32_t a, uint32_t b) {
  // A divisor with a zero exponent is a zero under the console's rules.
  if (!ExactFloat && (b & ps2host::kFloatExponentMask) != 0) [[likely]] {
    return fpu_detail::NarrowToConsole(fpu_detail::WidenFlushed(a) /
                                       static_cast<double>(std::bit_cast<float>(b)));
  }
  return fpu_detail::DivExact(a, b);
}

uint32_t FpuNeg(uint32_t a);
// 0 for any operand that is not greater than zero.
uint32_t FpuSqrt(uint32_t a);
// What a move between FPU registers yields.
uint32_t FpuClamp(uint32_t a);

}  // namespace lifted
