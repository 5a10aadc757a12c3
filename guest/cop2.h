#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "guest/context.h"
#include "guest/ee_float.h"

namespace lifted {

namespace cop2_detail {

// Every word but the common VDIV, out of line.
void Execute(Context& context, uint32_t word);

inline constexpr uint32_t kVdivLowBits = 0x0E << 6 | 0x3C;  // code 0x38 of funct 0x3C
inline constexpr int kRegisterQ = 22;                       // VI index of Q

// Whether the caller rounds toward zero, as the VU mode does, told from a rounding to integer that
// raises no flag: reading the control word waits for every float operation in flight.
inline bool CallerRoundsTowardZero() {
  __m128 halves = _mm_set_ps(0.0f, 0.0f, -1.5f, 1.5f);
  asm volatile("" : "+x"(halves));  // rounded here, under the mode in force, never folded
  const __m128i rounded =
      _mm_castps_si128(_mm_round_ps(halves, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC));
  const __m128i towardZero = _mm_set_epi32(0, 0, static_cast<int>(0xBF800000), 0x3F800000);
  return (_mm_movemask_epi8(_mm_cmpeq_epi32(rounded, towardZero)) & 0xFF) == 0xFF;
}

// Denormals to signed zeros, infinities and NaNs to +-FLT_MAX.
inline uint32_t NormaliseOperand(uint32_t bits) {
  const uint32_t magnitude = bits & ps2host::kFloatMagnitudeMask;
  if (magnitude < ps2host::kFloatMinNormalBits) {
    return bits & ps2host::kFloatSignBit;
  }
  return (bits & ps2host::kFloatSignBit) |
         (magnitude < ps2host::kFloatMaxBits ? magnitude : ps2host::kFloatMaxBits);
}

// VDIV's quotient for a divisor with a nonzero exponent, rounded toward zero, saturated and
// flushed as the VU mode gives it, divided out of the mantissas: it raises no float flag.
inline uint32_t TruncatedQuotient(uint32_t numerator, uint32_t divisor) {
  const uint32_t sign = (numerator ^ divisor) & ps2host::kFloatSignBit;
  const uint32_t n = NormaliseOperand(numerator);
  const uint32_t d = NormaliseOperand(divisor);
  if ((n & ps2host::kFloatExponentMask) == 0) {
    return sign;
  }
  const uint64_t nMantissa = (n & 0x7FFFFF) | 0x800000;
  const uint32_t dMantissa = (d & 0x7FFFFF) | 0x800000;
  // In (2^23, 2^25): one bit more than a mantissa when the numerator's mantissa is the larger.
  uint32_t quotient = static_cast<uint32_t>((nMantissa << 24) / dMantissa);
  const uint32_t carry = quotient >> 24;
  quotient >>= carry;
  const int exponent = static_cast<int>(n >> 23 & 0xFF) - static_cast<int>(d >> 23 & 0xFF) + 126 +
                       static_cast<int>(carry);
  if (exponent <= 0) {
    return sign;
  }
  if (exponent >= 255) {
    return sign | ps2host::kFloatMaxBits;
  }
  return sign | static_cast<uint32_t>(exponent) << 23 | (quotient & 0x7FFFFF);
}

// VDIV Q, fs.fsf, ft.ftf with the VU mode's quotient.
inline void DivideIntoQ(Context& context, uint32_t word) {
  const uint32_t fs = (word >> 11) & 0x1F, ft = (word >> 16) & 0x1F;
  const uint32_t fsf = (word >> 21) & 3, ftf = (word >> 23) & 3;
  uint32_t numerator, divisor;
  std::memcpy(&numerator, &context.vf[fs][fsf], sizeof numerator);
  std::memcpy(&divisor, &context.vf[ft][ftf], sizeof divisor);
  context.vi[kRegisterQ] =
      (divisor & ps2host::kFloatExponentMask) == 0
          ? ((numerator ^ divisor) & ps2host::kFloatSignBit) | ps2host::kFloatMaxBits
          : TruncatedQuotient(numerator, divisor);
}

}  // namespace cop2_detail

// Executes one VU0 macro-mode COP2 word that is not an inline FMAC call: FMAC words, the integer,
// conversion, move, division and random-number instructions. Runs under the VU float mode (unless
// Cop2ExactFloat) and restores the caller's mode. Throws Abort {word, kind 5} for what it does
// not implement (VCALLMS, VCALLMSR, the VI load/store forms and unassigned codes).
//
// VDIV is inline: a caller that does not round toward zero is not in the VU mode, whose flags it
// would keep, and gets the quotient from integer arithmetic without any control-word access.
inline void Cop2(Context& context, uint32_t word) {
  if ((word & 0x7FF) == cop2_detail::kVdivLowBits && !Cop2ExactFloat &&
      !cop2_detail::CallerRoundsTowardZero()) [[likely]] {
    cop2_detail::DivideIntoQ(context, word);
    return;
  }
  cop2_detail::Execute(context, word);
}

}  // namespace lifted
