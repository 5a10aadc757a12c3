#include "guest/fmac.h"

#include <cstring>

#include "guest/ee_float.h"

namespace ps2host {

namespace {

inline __m128i Load(const float lanes[4]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Lanes are read as bit patterns so that no host float load can touch them.
inline __m128i BroadcastLane(const float lanes[4], uint32_t lane) {
  uint32_t bits;
  std::memcpy(&bits, &lanes[lane], sizeof bits);
  return _mm_set1_epi32(static_cast<int>(bits));
}

// Magnitudes below the smallest normal become 0, magnitudes above FLT_MAX (infinities and NaNs
// included) become FLT_MAX; the sign stays. Branch-free on all four lanes.
inline __m128i Normalise(__m128i value) {
  const __m128i sign = _mm_and_si128(value, _mm_set1_epi32(static_cast<int>(kFloatSignBit)));
  __m128i magnitude = _mm_and_si128(value, _mm_set1_epi32(static_cast<int>(kFloatMagnitudeMask)));
  magnitude = _mm_min_epu32(magnitude, _mm_set1_epi32(static_cast<int>(kFloatMaxBits)));
  const __m128i normal =
      _mm_cmpgt_epi32(magnitude, _mm_set1_epi32(static_cast<int>(kFloatMinNormalBits - 1)));
  return _mm_or_si128(_mm_and_si128(magnitude, normal), sign);
}

inline __m128 AsFloats(__m128i value) { return _mm_castsi128_ps(value); }
inline __m128i AsBits(__m128 value) { return _mm_castps_si128(value); }

__m128i SecondOperand(const lifted::Context& registers, const FmacOp& op) {
  switch (op.source) {
    case FmacOp::kLaneX:
    case FmacOp::kLaneY:
    case FmacOp::kLaneZ:
    case FmacOp::kLaneW:
      return BroadcastLane(registers.vf[op.ft], op.source);
    case FmacOp::kQ:
      return _mm_set1_epi32(static_cast<int>(registers.vi[22]));
    case FmacOp::kI:
      return _mm_set1_epi32(static_cast<int>(registers.vi[21]));
    default:
      return Load(registers.vf[op.ft]);
  }
}

// Sign-magnitude order of raw patterns: +m for positive, -m for negative, so +0 and -0 tie.
inline __m128i OrderKey(__m128i value) {
  const __m128i magnitude =
      _mm_and_si128(value, _mm_set1_epi32(static_cast<int>(kFloatMagnitudeMask)));
  const __m128i negative = _mm_srai_epi32(value, 31);
  return _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative);
}

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i otherwise) {
  return _mm_blendv_epi8(otherwise, ifSet, mask);
}

// Lane masks for dest: bit 3 selects x (lane 0), bit 0 selects w (lane 3).
inline __m128i DestMask(uint32_t dest) {
  return _mm_set_epi32((dest & 1) ? -1 : 0, (dest & 2) ? -1 : 0, (dest & 4) ? -1 : 0,
                       (dest & 8) ? -1 : 0);
}

}  // namespace

__m128i FmacLanes(const lifted::Context& registers, const FmacOp& op) {
  const __m128i fsRaw = Load(registers.vf[op.fs]);
  const __m128i secondRaw = SecondOperand(registers, op);
  if (op.op >= FmacOp::kMaximum) {
    const __m128i fsKey = OrderKey(fsRaw);
    const __m128i secondKey = OrderKey(secondRaw);
    const __m128i takeSecond = op.op == FmacOp::kMaximum ? _mm_cmpgt_epi32(secondKey, fsKey)
                                                         : _mm_cmplt_epi32(secondKey, fsKey);
    return Select(takeSecond, secondRaw, fsRaw);
  }
  const __m128 fs = AsFloats(Normalise(fsRaw));
  const __m128 second = AsFloats(Normalise(secondRaw));
  __m128 result;
  switch (op.op) {
    case FmacOp::kAdd:
      result = _mm_add_ps(second, fs);
      break;
    case FmacOp::kSubtract:
      result = _mm_sub_ps(fs, second);
      break;
    case FmacOp::kMultiply:
      result = _mm_mul_ps(second, fs);
      break;
    default: {
      const __m128 product = AsFloats(Normalise(AsBits(_mm_mul_ps(second, fs))));
      const __m128 acc = AsFloats(Normalise(Load(registers.acc)));
      result = op.op == FmacOp::kMultiplyAdd ? _mm_add_ps(acc, product) : _mm_sub_ps(acc, product);
      break;
    }
  }
  return Normalise(AsBits(result));
}

void StoreDestLanes(float target[4], __m128i value, uint32_t dest) {
  __m128i* const slot = reinterpret_cast<__m128i*>(target);
  const __m128i old = _mm_loadu_si128(slot);
  _mm_storeu_si128(slot, Select(DestMask(dest), value, old));
}

void ExecuteFmac(lifted::Context& registers, const FmacOp& op) {
  const __m128i result = FmacLanes(registers, op);
  if (op.accumulator) {
    StoreDestLanes(registers.acc, result, op.dest);
  } else if (op.fd != 0) {
    StoreDestLanes(registers.vf[op.fd], result, op.dest);
  }
}

void ComputeFmac(const lifted::Context& registers, const FmacOp& op, uint32_t out[4]) {
  const __m128i result = _mm_and_si128(FmacLanes(registers, op), DestMask(op.dest));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
}

}  // namespace ps2host
