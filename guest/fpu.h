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
// registers across them and a loop can test the mode once. The exact sum (or product) of a pair's
// lanes takes a and b as Pair makes them and gives the result in the low lane, as the short path
// does, so that on both roads the operands load straight into a vector register and the result
// stores from it.
template <bool kProduct>
[[gnu::pure]] __m128i PairExact(__m128i pair);
[[gnu::pure]] uint32_t DivExact(uint32_t a, uint32_t b);
[[gnu::pure]] uint32_t NarrowRareToConsole(double value);
// The sum (or product) of a pair's lanes (a, b; a difference has b negated) under the console's
// rules, from the operands themselves, for the results outside the normal single range: the short
// path's operands have lost the sign of a flushed denormal, which a zero result keeps. The short
// path has raised only flags that this raises again: the conversions and the operation are the
// same but for the signs of zeros. It takes and gives a vector register, so that the operands load
// straight into one and the result stores from it, on both roads alike.
template <bool kProduct>
[[gnu::pure]] __m128i PairRareToConsole(__m128i pair);

inline constexpr uint64_t kDoubleMagnitudeMask = 0x7FFFFFFFFFFFFFFFull;
inline constexpr uint64_t kDoubleSmallestNormalSingle = 897ull << 52;  // 2^-126

// Zero-exponent patterns (zeros and denormals) become zeros of their sign; the exponent-255
// patterns stay and are read by the host as infinities and NaNs.
inline uint32_t FlushOperand(uint32_t bits) {
  return (bits & ps2host::kFloatExponentMask) == 0 ? (bits & ps2host::kFloatSignBit) : bits;
}

// Both operands of a two-operand routine side by side in one register: a in the low lane, b in
// the high one.
inline __m128i Pair(uint32_t a, uint32_t b) {
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(a)),
                            _mm_cvtsi32_si128(static_cast<int>(b)));
}

// Both operands flushed and widened side by side, in fewer instructions than one at a time.
inline __m128d WidenPairFlushed(uint32_t a, uint32_t b) {
  const __m128i pair = Pair(a, b);
  const __m128i exponentZero = _mm_cmpeq_epi32(
      _mm_and_si128(pair, _mm_set1_epi32(ps2host::kFloatExponentMask)), _mm_setzero_si128());
  // All but the sign bit of each lane whose exponent is zero.
  const __m128i clear = _mm_srli_epi32(exponentZero, 1);
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_andnot_si128(clear, pair)));
}

// The pair with its lanes swapped. An operation that commutes, on the pair and its swapped copy,
// leaves the result in both lanes, with the flags of one.
inline __m128d Swapped(__m128d pair) {
  return _mm_castsi128_pd(_mm_shuffle_epi32(_mm_castpd_si128(pair), 0x4E));
}

// Whether the low lane is within the normal single range, [2^-126, FLT_MAX] in magnitude. The bits
// shifted left drop the sign, in one instruction (a lea) fewer than a mask would take.
inline bool InNormalSingleRange(__m128d value) {
  constexpr uint64_t kFloatMax = 0x47EFFFFFE0000000ull;
  constexpr uint64_t kLeast = kDoubleSmallestNormalSingle << 1;
  constexpr uint64_t kSpan = (kFloatMax - kDoubleSmallestNormalSingle) << 1;
  return (std::bit_cast<uint64_t>(_mm_cvtsd_f64(value)) << 1) - kLeast <= kSpan;
}

// Narrows a result held in both lanes and within the normal single range. There the double with
// its low 29 significand bits cleared is the value rounded toward zero, and converts exactly. The
// packed conversion takes it in the low lane beside the value itself, whose conversion is the exact
// form's own, so that the sticky exception flags come out as they did.
inline __m128i NarrowInRange(__m128d value) {
  constexpr uint64_t kSingleBits = ~((1ull << 29) - 1);
  const __m128d truncatedAndValue =
      _mm_and_pd(value, _mm_castsi128_pd(_mm_set_epi64x(-1, static_cast<int64_t>(kSingleBits))));
  return _mm_castps_si128(_mm_cvtpd_ps(truncatedAndValue));
}

// Narrows a result held in both lanes.
inline uint32_t NarrowToConsole(__m128d value) {
  if (InNormalSingleRange(value)) [[likely]] {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(NarrowInRange(value)));
  }
  return NarrowRareToConsole(_mm_cvtsd_f64(value));
}

// A pair widened as in WidenPairFlushed, in two instructions fewer: a denormal becomes +0
// whatever its sign. Only a zero result tells the signs of zeros apart, and a sum of a normal and a
// zero is the normal one (and a product with a zero a zero), so a sum's or a product's short path
// may use it when its zero results go out of line.
inline __m128d WidenZeroed(__m128i pair) {
  // Zeroes each lane whose exponent field is zero and leaves the others (their fields are > 0).
  const __m128i zeroed =
      _mm_sign_epi32(pair, _mm_and_si128(pair, _mm_set1_epi32(ps2host::kFloatExponentMask)));
  return _mm_cvtps_pd(_mm_castsi128_ps(zeroed));
}

// The sum or the product of a pair's lanes under the console's rules, in the low lane.
template <bool kProduct>
inline __m128i PairToConsole(__m128i pair) {
  const __m128d wide = WidenZeroed(pair);
  const __m128d result =
      kProduct ? _mm_mul_pd(wide, Swapped(wide)) : _mm_add_pd(wide, Swapped(wide));
  __m128i narrowed;
  if (InNormalSingleRange(result)) [[likely]] {
    narrowed = NarrowInRange(result);
  } else {
    narrowed = PairRareToConsole<kProduct>(pair);
  }
  return narrowed;
}

inline uint32_t LowLane(__m128i value) { return static_cast<uint32_t>(_mm_cvtsi128_si32(value)); }

// The sum or the product of a pair's lanes in the mode in force.
template <bool kProduct>
inline uint32_t PairRoutine(__m128i pair) {
  if (!ExactFloat) [[likely]] {
    return LowLane(PairToConsole<kProduct>(pair));
  }
  return LowLane(PairExact<kProduct>(pair));
}

}  // namespace fpu_detail

inline uint32_t FpuAdd(uint32_t a, uint32_t b) {
  return fpu_detail::PairRoutine<false>(fpu_detail::Pair(a, b));
}

// The sum with b negated: the same result and flags in every rounding mode and in both modes, and
// it commutes.
inline uint32_t FpuSub(uint32_t a, uint32_t b) {
  const __m128i bNegated = _mm_set_epi32(0, 0, static_cast<int>(ps2host::kFloatSignBit), 0);
  return fpu_detail::PairRoutine<false>(_mm_xor_si128(fpu_detail::Pair(a, b), bNegated));
}

inline uint32_t FpuMul(uint32_t a, uint32_t b) {
  return fpu_detail::PairRoutine<true>(fpu_detail::Pair(a, b));
}

// A zero divisor gives +-FLT_MAX with the sign of a XOR b.
inline uint32_t FpuDiv(uint32_t a, uint32_t b) {
  // A divisor with a zero exponent is a zero under the console's rules.
  if (!ExactFloat && (b & ps2host::kFloatExponentMask) != 0) [[likely]] {
    const __m128d pair = fpu_detail::WidenPairFlushed(a, b);
    const __m128d quotient = _mm_div_sd(pair, fpu_detail::Swapped(pair));
    return fpu_detail::NarrowToConsole(_mm_movedup_pd(quotient));
  }
  return fpu_detail::DivExact(a, b);
}

uint32_t FpuNeg(uint32_t a);
// 0 for any operand that is not greater than zero.
uint32_t FpuSqrt(uint32_t a);
// What a move between FPU registers yields.
uint32_t FpuClamp(uint32_t a);

}  // namespace lifted
