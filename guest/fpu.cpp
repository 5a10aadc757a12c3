#include "guest/fpu.h"

#include <bit>
#include <cmath>

#include "guest/ee_float.h"

namespace lifted {

bool ExactFloat = ps2host::RoundNearestRequested();

namespace {

using ps2host::kFloatExponentMask;
using ps2host::kFloatMax;
using ps2host::kFloatMaxBits;
using ps2host::kFloatSignBit;

inline double Widen(uint32_t bits) { return static_cast<double>(std::bit_cast<float>(bits)); }

// Operand b of a pair (a is its low lane), and a result in a vector's low lane.
uint32_t SecondLane(__m128i pair) { return static_cast<uint32_t>(_mm_extract_epi32(pair, 1)); }

__m128i InLowLane(uint32_t bits) { return _mm_cvtsi32_si128(static_cast<int>(bits)); }

template <bool kProduct>
double Combine(double a, double b) {
  return kProduct ? a * b : a + b;
}

using fpu_detail::FlushOperand;
using fpu_detail::LowLane;

inline uint32_t Operand(uint32_t bits) { return ExactFloat ? bits : FlushOperand(bits); }

// Narrows a double result to the single the console produces, or in exact mode to the nearest
// single. No NaN or infinity ever leaves.
inline uint32_t Narrow(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value > kFloatMax) {
    value = kFloatMax;
  } else if (value < -kFloatMax) {
    value = -kFloatMax;
  }
  const float nearest = static_cast<float>(value);
  uint32_t bits = std::bit_cast<uint32_t>(nearest);
  if (ExactFloat) {
    return bits;
  }
  // The conversion rounded to nearest; one step back toward zero where it went outward.
  if (std::fabs(static_cast<double>(nearest)) > std::fabs(value)) {
    bits -= 1;
  }
  return FlushOperand(bits);
}

}  // namespace

namespace fpu_detail {

// The console-mode narrowing outside the normal single range: zeros, tiny results (whose
// conversion raises the flags of the denormal it reads back), NaNs, and values beyond FLT_MAX
// (where the exact form converts the clamped value, which raises nothing).
uint32_t NarrowRareToConsole(double value) {
  constexpr uint64_t kInfinity = 0x7FF0000000000000ull;
  const uint64_t magnitude = std::bit_cast<uint64_t>(value) & kDoubleMagnitudeMask;
  const uint32_t sign = static_cast<uint32_t>(std::bit_cast<uint64_t>(value) >> 32) & kFloatSignBit;
  if (magnitude == 0) {
    return sign;
  }
  if (magnitude < kDoubleSmallestNormalSingle) {
    return Narrow(value);
  }
  if (magnitude > kInfinity) {
    return 0;
  }
  return sign | kFloatMaxBits;
}

template <bool kProduct>
__m128i PairRareToConsole(__m128i pair) {
  return InLowLane(Narrow(Combine<kProduct>(Widen(FlushOperand(LowLane(pair))),
                                            Widen(FlushOperand(SecondLane(pair))))));
}

template __m128i PairRareToConsole<false>(__m128i pair);
template __m128i PairRareToConsole<true>(__m128i pair);

template <bool kProduct>
__m128i PairExact(__m128i pair) {
  return InLowLane(Narrow(Combine<kProduct>(Widen(LowLane(pair)), Widen(SecondLane(pair)))));
}

template __m128i PairExact<false>(__m128i pair);
template __m128i PairExact<true>(__m128i pair);

uint32_t DivExact(uint32_t a, uint32_t b) {
  const uint32_t divisor = Operand(b);
  if ((divisor & ~kFloatSignBit) == 0) {
    return ((a ^ b) & kFloatSignBit) | kFloatMaxBits;
  }
  // Under the console's rules only a zero divisor comes here.
  return Narrow(Widen(a) / Widen(divisor));
}

}  // namespace fpu_detail

uint32_t FpuNeg(uint32_t a) {
  const double value = Widen(Operand(a));
  if (std::isnan(value)) {
    return 0;
  }
  if (value < -kFloatMax) {
    return kFloatMaxBits;
  }
  if (value > kFloatMax) {
    return kFloatSignBit | kFloatMaxBits;
  }
  return Narrow(-value);
}

uint32_t FpuSqrt(uint32_t a) {
  const double value = Widen(Operand(a));
  if (!(value > 0.0)) {
    return 0;
  }
  return Narrow(std::sqrt(value));
}

uint32_t FpuClamp(uint32_t a) {
  const uint32_t bits = Operand(a);
  const double value = Widen(bits);
  if (std::isnan(value)) {
    return 0;
  }
  if (value > kFloatMax) {
    return kFloatMaxBits;
  }
  if (value < -kFloatMax) {
    return kFloatSignBit | kFloatMaxBits;
  }
  return bits;
}

}  // namespace lifted
