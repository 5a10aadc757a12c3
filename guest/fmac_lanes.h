#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "guest/context.h"
#include "guest/ee_float.h"
#include "guest/fmac_op.h"

// The FMAC lane arithmetic, forced inline so that every routine running it compiles into one leaf
// function without calls or descriptor copies: left to the compiler's growth budget, a function
// with many call sites (translated code's) got its later ones as calls, each with its operands
// spilled. All four lanes at once, branch-free apart from the dispatch on operation and source.
namespace ps2host {

// How the lanes round.
enum class FmacRounding {
  // Under whatever float mode is in force (the VU float mode, or the caller's in exact mode).
  kFloatMode,
  // Toward zero, built from the host's default mode (round to nearest, denormals kept), so that
  // a lone instruction needs no control-word writes: those cost more than the correction.
  kTowardZeroFromNearest,
  // Under the VU float mode, which the caller has set: denormal operands read as zeros, tiny
  // results flush to zeros of their sign (exact ones too) and toward-zero rounding never
  // overflows, so operands need only exponent 255 saturated and results nothing. The same lanes
  // as kFloatMode there, for fewer instructions.
  kVuFloatModeInForce,
  // Toward zero by the rounding that AVX-512 instructions carry in their encoding, whatever the
  // control word says; only where the processor has AVX-512 (the caller checks).
  kTowardZeroEmbedded,
};

[[gnu::always_inline]] inline __m128i SplatBits(uint32_t bits) {
  return _mm_set1_epi32(static_cast<int>(bits));
}

// Lanes are read as bit patterns so that no host float load can touch them.
[[gnu::always_inline]] inline __m128i LoadLanes(const float lanes[4]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

[[gnu::always_inline]] inline __m128 AsFloats(__m128i value) { return _mm_castsi128_ps(value); }
[[gnu::always_inline]] inline __m128i AsBits(__m128 value) { return _mm_castps_si128(value); }

// Magnitudes below the smallest normal become 0, magnitudes above FLT_MAX (infinities and NaNs
// included) become FLT_MAX; the sign stays.
[[gnu::always_inline]] inline __m128i NormaliseLanes(__m128i value) {
  const __m128i sign = _mm_and_si128(value, SplatBits(kFloatSignBit));
  __m128i magnitude = _mm_and_si128(value, SplatBits(kFloatMagnitudeMask));
  magnitude = _mm_min_epu32(magnitude, SplatBits(kFloatMaxBits));
  const __m128i normal = _mm_cmpgt_epi32(magnitude, SplatBits(kFloatMinNormalBits - 1));
  return _mm_or_si128(_mm_and_si128(magnitude, normal), sign);
}

// Exponent-255 patterns to +-FLT_MAX, the rest unchanged. Non-negative patterns order as signed
// integers and negative ones as unsigned, so one minimum of each kind saturates either sign.
[[gnu::always_inline]] inline __m128i SaturateLanes(__m128i value) {
  return _mm_min_epu32(_mm_min_epi32(value, SplatBits(kFloatMaxBits)),
                       SplatBits(kFloatSignBit | kFloatMaxBits));
}

// Sign-magnitude order of raw patterns: +m for positive, -m for negative, so +0 and -0 tie.
[[gnu::always_inline]] inline __m128i LaneOrderKey(__m128i value) {
  const __m128i magnitude = _mm_and_si128(value, SplatBits(kFloatMagnitudeMask));
  const __m128i negative = _mm_srai_epi32(value, 31);
  return _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative);
}

// Where outward is set (all ones), one pattern step toward zero, for either sign.
[[gnu::always_inline]] inline __m128 StepTowardZero(__m128 rounded, __m128i outward) {
  return AsFloats(_mm_add_epi32(AsBits(rounded), outward));
}

// Sum of normalised lanes rounded toward zero. Fast2Sum on the operands ordered by magnitude gives
// the exact error of the rounded-to-nearest sum; where the error points back toward zero the sum
// went outward. A sum that overflows becomes an infinity, whose error is the infinity of the
// other sign, so it is always stepped to FLT_MAX.
[[gnu::always_inline]] inline __m128 SumTowardZero(__m128 a, __m128 b) {
  const __m128i aMagnitude = _mm_and_si128(AsBits(a), SplatBits(kFloatMagnitudeMask));
  const __m128i bMagnitude = _mm_and_si128(AsBits(b), SplatBits(kFloatMagnitudeMask));
  const __m128 bLarger = AsFloats(_mm_cmpgt_epi32(bMagnitude, aMagnitude));
  const __m128 large = _mm_blendv_ps(a, b, bLarger);
  const __m128 small = _mm_blendv_ps(b, a, bLarger);
  const __m128 sum = _mm_add_ps(large, small);
  const __m128 error = _mm_sub_ps(small, _mm_sub_ps(sum, large));
  // The error with the sum's sign taken off is below zero where it is non-zero and points back
  // toward zero (a zero of either sign compares equal to zero).
  const __m128 sumSign = _mm_and_ps(sum, AsFloats(SplatBits(kFloatSignBit)));
  const __m128 outward = _mm_cmplt_ps(_mm_xor_ps(error, sumSign), _mm_setzero_ps());
  return StepTowardZero(sum, AsBits(outward));
}

// Two lanes of the product, exact: single mantissas multiply within a double's.
[[gnu::always_inline]] inline __m128d ExactProduct(__m128 a, __m128 b) {
  return _mm_mul_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b));
}

// The magnitude of an exact product as the pattern of the single it truncates to, in the low half
// of each 64-bit lane: FLT_MAX for one above the single range, and for one below the smallest
// normal (zero included, by the floor) a value below kFloatMinNormalBits as a signed integer. The
// exponent is rebased by subtracting (1023 - 127) << 23, of which only the low 32 bits matter
// there.
[[gnu::always_inline]] inline __m128i TruncatedMagnitudeBits(__m128d exact) {
  const __m128d magnitudeMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m128d tinyFloor = _mm_set1_pd(0x1p-140);
  const __m128d magnitude =
      _mm_min_pd(_mm_max_pd(_mm_and_pd(exact, magnitudeMask), tinyFloor), _mm_set1_pd(kFloatMax));
  return _mm_srli_epi64(_mm_castpd_si128(magnitude), 52 - 23);
}

// Product of normalised lanes rounded toward zero and normalised: the exact double product cut to
// a single's mantissa by shifting its pattern, with the range clamped beforehand in double, so
// that no rounding step is taken and no flag is raised.
[[gnu::always_inline]] inline __m128 ProductTowardZero(__m128 a, __m128 b) {
  const __m128i low = TruncatedMagnitudeBits(ExactProduct(a, b));
  const __m128i high =
      TruncatedMagnitudeBits(ExactProduct(_mm_movehl_ps(a, a), _mm_movehl_ps(b, b)));
  const __m128i magnitude =
      _mm_sub_epi32(AsBits(_mm_shuffle_ps(AsFloats(low), AsFloats(high), _MM_SHUFFLE(2, 0, 2, 0))),
                    SplatBits(static_cast<uint32_t>(uint64_t{1023 - 127} << 23)));
  const __m128i normal = _mm_cmpgt_epi32(magnitude, SplatBits(kFloatMinNormalBits - 1));
  const __m128 sign = _mm_and_ps(_mm_xor_ps(a, b), AsFloats(SplatBits(kFloatSignBit)));
  return _mm_or_ps(AsFloats(_mm_and_si128(magnitude, normal)), sign);
}

// Embedded rounding exists only for whole 512-bit registers, so the instruction runs on the
// register the lanes sit in and its upper lanes are thrown away. The code around it is compiled
// for SSE, which must not meet upper halves left in use (on some processors every such
// instruction would then wait on them): vzeroupper clears them, and leaves the lanes the compiler
// keeps in the low halves. Code compiled for AVX clears them itself.
#if defined(__AVX__)
#define KS2_FMAC_CLEAR_UPPER ""
#else
#define KS2_FMAC_CLEAR_UPPER "\n\tvzeroupper"
#endif

[[gnu::always_inline]] inline __m128 SumEmbeddedTowardZero(__m128 a, __m128 b) {
  __m128 sum;
  asm("vaddps %{rz-sae%}, %g2, %g1, %g0" KS2_FMAC_CLEAR_UPPER : "=x"(sum) : "x"(a), "x"(b));
  return sum;
}

[[gnu::always_inline]] inline __m128 DifferenceEmbeddedTowardZero(__m128 a, __m128 b) {
  __m128 difference;
  asm("vsubps %{rz-sae%}, %g2, %g1, %g0" KS2_FMAC_CLEAR_UPPER : "=x"(difference) : "x"(a), "x"(b));
  return difference;
}

[[gnu::always_inline]] inline __m128 ProductEmbeddedTowardZero(__m128 a, __m128 b) {
  __m128 product;
  asm("vmulps %{rz-sae%}, %g2, %g1, %g0" KS2_FMAC_CLEAR_UPPER : "=x"(product) : "x"(a), "x"(b));
  return product;
}

// Denormal lanes to zeros of their sign, the rest unchanged (AVX-512 VL): a test of the exponent
// bits, since a test by class would follow the caller's denormals-are-zero bit. The mask register
// is used nowhere else: code compiled without AVX-512 cannot name it as clobbered.
#if defined(__AVX512F__)
#define KS2_FMAC_MASK_CLOBBER : "k1"
#else
#define KS2_FMAC_MASK_CLOBBER
#endif

[[gnu::always_inline]] inline __m128i DenormalsToZeroEmbedded(__m128i value) {
  alignas(4) static constexpr uint32_t kSign = kFloatSignBit;
  alignas(4) static constexpr uint32_t kExponent = kFloatExponentMask;
  asm("vptestnmd %2%{1to4%}, %x0, %%k1\n\tvpandd %1%{1to4%}, %x0, %x0%{%%k1%}"
      : "+x"(value)
      : "m"(kSign), "m"(kExponent)KS2_FMAC_MASK_CLOBBER);
  return value;
}

// ACC plus or minus the product in one stretch of 512-bit code, so that the upper halves are
// cleared once: the product rounded toward zero, its denormals flushed as above, then the sum.
template <bool kSubtract>
[[gnu::always_inline]] inline __m128 MultiplyAccumulateEmbedded(__m128 acc, __m128 a, __m128 b) {
  alignas(4) static constexpr uint32_t kSign = kFloatSignBit;
  alignas(4) static constexpr uint32_t kExponent = kFloatExponentMask;
  __m128 result;
  if constexpr (kSubtract) {
    asm("vmulps %{rz-sae%}, %g3, %g2, %g0\n\t"
        "vptestnmd %5%{1to16%}, %g0, %%k1\n\t"
        "vpandd %4%{1to16%}, %g0, %g0%{%%k1%}\n\t"
        "vsubps %{rz-sae%}, %g0, %g1, %g0" KS2_FMAC_CLEAR_UPPER
        : "=&x"(result)
        : "x"(acc), "x"(a), "x"(b), "m"(kSign), "m"(kExponent)KS2_FMAC_MASK_CLOBBER);
  } else {
    asm("vmulps %{rz-sae%}, %g3, %g2, %g0\n\t"
        "vptestnmd %5%{1to16%}, %g0, %%k1\n\t"
        "vpandd %4%{1to16%}, %g0, %g0%{%%k1%}\n\t"
        "vaddps %{rz-sae%}, %g0, %g1, %g0" KS2_FMAC_CLEAR_UPPER
        : "=&x"(result)
        : "x"(acc), "x"(a), "x"(b), "m"(kSign), "m"(kExponent)KS2_FMAC_MASK_CLOBBER);
  }
  return result;
}

#undef KS2_FMAC_MASK_CLOBBER
#undef KS2_FMAC_CLEAR_UPPER

template <FmacRounding kRounding>
[[gnu::always_inline]] inline __m128 LaneSum(__m128 a, __m128 b) {
  if constexpr (kRounding == FmacRounding::kTowardZeroFromNearest) {
    return SumTowardZero(a, b);
  } else if constexpr (kRounding == FmacRounding::kTowardZeroEmbedded) {
    return SumEmbeddedTowardZero(a, b);
  } else {
    return _mm_add_ps(a, b);
  }
}

// a - b; negation is exact, so the truncated sum with b negated is the truncated difference.
template <FmacRounding kRounding>
[[gnu::always_inline]] inline __m128 LaneDifference(__m128 a, __m128 b) {
  if constexpr (kRounding == FmacRounding::kTowardZeroFromNearest) {
    return SumTowardZero(a, _mm_xor_ps(b, AsFloats(SplatBits(kFloatSignBit))));
  } else if constexpr (kRounding == FmacRounding::kTowardZeroEmbedded) {
    return DifferenceEmbeddedTowardZero(a, b);
  } else {
    return _mm_sub_ps(a, b);
  }
}

template <FmacRounding kRounding>
[[gnu::always_inline]] inline __m128 LaneProduct(__m128 a, __m128 b) {
  if constexpr (kRounding == FmacRounding::kTowardZeroFromNearest) {
    return ProductTowardZero(a, b);
  } else if constexpr (kRounding == FmacRounding::kTowardZeroEmbedded) {
    return ProductEmbeddedTowardZero(a, b);
  } else {
    return _mm_mul_ps(a, b);
  }
}

// The second operand: a broadcast lane of VF[ft], Q, I, or the whole VF[ft].
[[gnu::always_inline]] inline __m128i SecondOperand(const lifted::Context& registers,
                                                    uint32_t source, uint32_t ft) {
  if (source >= FmacOp::kVector) {
    return LoadLanes(registers.vf[ft]);
  }
  const void* lane = source == FmacOp::kQ   ? static_cast<const void*>(&registers.vi[22])
                     : source == FmacOp::kI ? static_cast<const void*>(&registers.vi[21])
                                            : static_cast<const void*>(&registers.vf[ft][source]);
  uint32_t bits;
  std::memcpy(&bits, lane, sizeof bits);
  return SplatBits(bits);
}

// Under a float mode the compiler does not know of, values must not be folded at compile time or
// computed before the mode is set: the empty asm makes them opaque at the point of use. Only the
// float arithmetic needs it: the integer lane work before it is the same in every mode, and left
// visible it is shared by the instructions of a run that read the same register.
template <FmacRounding kRounding>
[[gnu::always_inline]] inline void OpaqueUnderMode(__m128i& value) {
  if constexpr (kRounding == FmacRounding::kVuFloatModeInForce) {
    asm volatile("" : "+x"(value));
  }
}

template <FmacRounding kRounding>
[[gnu::always_inline]] inline __m128 OperandLanes(__m128i raw) {
  __m128i lanes;
  if constexpr (kRounding == FmacRounding::kVuFloatModeInForce) {
    lanes = SaturateLanes(raw);
  } else if constexpr (kRounding == FmacRounding::kTowardZeroEmbedded) {
    lanes = DenormalsToZeroEmbedded(SaturateLanes(raw));
  } else {
    lanes = NormaliseLanes(raw);
  }
  OpaqueUnderMode<kRounding>(lanes);
  return AsFloats(lanes);
}

// Magnitudes below the smallest normal become zeros of their sign, the rest stay.
[[gnu::always_inline]] inline __m128i FlushTinyLanes(__m128i value) {
  const __m128i magnitude = _mm_and_si128(value, SplatBits(kFloatMagnitudeMask));
  const __m128i normal = _mm_cmpgt_epi32(magnitude, SplatBits(kFloatMinNormalBits - 1));
  return _mm_and_si128(value, _mm_or_si128(normal, SplatBits(kFloatSignBit)));
}

// A result's lanes: under the VU mode in force they need nothing, and the toward-zero sums (the
// only results that reach here in that rounding) only the flush: an overflowing sum's error always
// points back, so it has already been stepped from the infinity to FLT_MAX.
// Embedded toward-zero rounding never overflows either, so its results need only the flush.
template <FmacRounding kRounding>
[[gnu::always_inline]] inline __m128i ResultLanes(__m128 result) {
  if constexpr (kRounding == FmacRounding::kVuFloatModeInForce) {
    return AsBits(result);
  } else if constexpr (kRounding == FmacRounding::kTowardZeroFromNearest) {
    return FlushTinyLanes(AsBits(result));
  } else if constexpr (kRounding == FmacRounding::kTowardZeroEmbedded) {
    return DenormalsToZeroEmbedded(AsBits(result));
  } else {
    return NormaliseLanes(AsBits(result));
  }
}

// A product's lanes, as a result or as the operand of the sum that follows it: a result like any
// other, but the toward-zero product comes normalised already.
template <FmacRounding kRounding>
[[gnu::always_inline]] inline __m128 ProductLanes(__m128 product) {
  if constexpr (kRounding == FmacRounding::kTowardZeroFromNearest) {
    return product;
  } else {
    return AsFloats(ResultLanes<kRounding>(product));
  }
}

// All four result lanes of op (an FmacOp::Operation) on VF[fs] and the second operand.
// Forced inline: a call here would cost as much as the arithmetic.
template <FmacRounding kRounding>
[[gnu::always_inline]] inline __m128i FmacResult(const lifted::Context& registers, uint32_t op,
                                                 uint32_t source, uint32_t fs, uint32_t ft) {
  const __m128i fsRaw = LoadLanes(registers.vf[fs]);
  const __m128i secondRaw = SecondOperand(registers, source, ft);
  if (op >= FmacOp::kMaximum) {
    const __m128i fsKey = LaneOrderKey(fsRaw);
    const __m128i secondKey = LaneOrderKey(secondRaw);
    const __m128i takeSecond = op == FmacOp::kMaximum ? _mm_cmpgt_epi32(secondKey, fsKey)
                                                      : _mm_cmplt_epi32(secondKey, fsKey);
    return _mm_blendv_epi8(fsRaw, secondRaw, takeSecond);
  }
  const __m128 fsValue = OperandLanes<kRounding>(fsRaw);
  const __m128 second = OperandLanes<kRounding>(secondRaw);
  __m128 result;
  switch (op) {
    case FmacOp::kAdd:
      result = LaneSum<kRounding>(second, fsValue);
      break;
    case FmacOp::kSubtract:
      result = LaneDifference<kRounding>(fsValue, second);
      break;
    case FmacOp::kMultiply: {
      __m128i lanes = AsBits(ProductLanes<kRounding>(LaneProduct<kRounding>(second, fsValue)));
      OpaqueUnderMode<kRounding>(lanes);
      return lanes;
    }
    default: {
      if constexpr (kRounding == FmacRounding::kTowardZeroEmbedded) {
        const __m128 acc = OperandLanes<kRounding>(LoadLanes(registers.acc));
        result = op == FmacOp::kMultiplyAdd
                     ? MultiplyAccumulateEmbedded<false>(acc, second, fsValue)
                     : MultiplyAccumulateEmbedded<true>(acc, second, fsValue);
        break;
      }
      const __m128 product = ProductLanes<kRounding>(LaneProduct<kRounding>(second, fsValue));
      const __m128 acc = OperandLanes<kRounding>(LoadLanes(registers.acc));
      result = op == FmacOp::kMultiplyAdd ? LaneSum<kRounding>(acc, product)
                                          : LaneDifference<kRounding>(acc, product);
      break;
    }
  }
  __m128i lanes = ResultLanes<kRounding>(result);
  OpaqueUnderMode<kRounding>(lanes);
  return lanes;
}

// Lane masks for every dest: bit 3 selects x (lane 0), bit 0 selects w (lane 3).
struct DestLaneMasks {
  alignas(16) uint32_t masks[16][4];
};

constexpr DestLaneMasks MakeDestLaneMasks() {
  DestLaneMasks table{};
  for (uint32_t dest = 0; dest < 16; ++dest) {
    for (uint32_t lane = 0; lane < 4; ++lane) {
      table.masks[dest][lane] = ((dest >> (3 - lane)) & 1) ? 0xFFFFFFFFu : 0u;
    }
  }
  return table;
}

inline constexpr DestLaneMasks kDestLaneMasks = MakeDestLaneMasks();

[[gnu::always_inline]] inline __m128i DestLaneMask(uint32_t dest) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(kDestLaneMasks.masks[dest & 0xF]));
}

[[gnu::always_inline]] inline void StoreLanesInDest(float target[4], __m128i value, uint32_t dest) {
  __m128i* const slot = reinterpret_cast<__m128i*>(target);
  _mm_storeu_si128(slot, _mm_blendv_epi8(_mm_loadu_si128(slot), value, DestLaneMask(dest)));
}

// The writing rule: ACC when accumulator is set, else VF[fd] unless fd is 0.
[[gnu::always_inline]] inline void WriteFmacResult(lifted::Context& registers, bool accumulator,
                                                   uint32_t fd, uint32_t dest, __m128i result) {
  if (accumulator) {
    StoreLanesInDest(registers.acc, result, dest);
  } else if (fd != 0) {
    StoreLanesInDest(registers.vf[fd], result, dest);
  }
}

}  // namespace ps2host
